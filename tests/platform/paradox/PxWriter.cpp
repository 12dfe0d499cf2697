#include "PxWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
extern "C" {
#include <paradox.h>
}

namespace paradox_test {
namespace {

void OnError(pxdoc_t*, int level, const char* msg, void* data)
{
    if (level == PX_Warning) return;
    auto* text = static_cast<std::string*>(data);
    if (text->empty()) *text = msg ? msg : "error";
}

bool IsBlob(uint8_t t) { return t == pxfMemoBLOb || t == pxfBLOb || t == pxfFmtMemoBLOb || t == pxfOLE || t == pxfGraphic; }

}  // namespace

long PxDate(int Year, int Month, int Day) { return PX_GregorianToSdn(Year, Month, Day) - 1721425; }

std::string WriteTable(const std::string& DbPath, const std::string& MbPath, const std::vector<WField>& Fields,
                       const std::vector<std::vector<WValue>>& Records, int KeyFields)
{
    std::string error;
    pxdoc_t* doc = PX_new3(OnError, nullptr, nullptr, nullptr, &error);
    if (!doc) return "PX_new3";
    const int n = static_cast<int>(Fields.size());
    auto* pf = static_cast<pxfield_t*>(doc->malloc(doc, sizeof(pxfield_t) * n, "fields"));
    for (int i = 0; i < n; ++i) {
        pf[i].px_fname = PX_strdup(doc, Fields[i].Name.c_str());
        pf[i].px_ftype = static_cast<char>(Fields[i].Type);
        pf[i].px_flen = Fields[i].Length;
        pf[i].px_fdc = Fields[i].Decimals;
    }
    FILE* dbFp = std::fopen(DbPath.c_str(), "w+b");
    if (!dbFp) return "cannot create " + DbPath;
    FILE* mbFp = nullptr;
    if (PX_create_fp(doc, pf, n, dbFp, KeyFields > 0 ? pxfFileTypIndexDB : pxfFileTypNonIndexDB) < 0) {
        std::fclose(dbFp);
        return error.empty() ? "PX_create_fp" : error;
    }
    PX_set_tablename(doc, "table");
    if (KeyFields > 0) PX_set_value(doc, "numprimkeys", static_cast<float>(KeyFields));
    if (!MbPath.empty()) {
        pxblob_t* blob = PX_new_blob(doc);
        mbFp = std::fopen(MbPath.c_str(), "w+b");
        if (!mbFp || PX_create_blob_fp(blob, mbFp) < 0) {
            std::fclose(dbFp);
            if (mbFp) std::fclose(mbFp);
            return error.empty() ? "PX_create_blob_fp" : error;
        }
        // pxlib frees a blob file's stream and header only when it closes the file itself: it
        // takes the file over.
        blob->mb_stream->close = px_true;
        mbFp = nullptr;
        doc->px_blob = blob;
    }
    const int size = PX_get_recordsize(doc);
    std::vector<char> data(static_cast<size_t>(size));
    for (const auto& rec : Records) {
        std::memset(data.data(), 0, data.size());
        int off = 0;
        for (int i = 0; i < n; ++i) {
            const WField& f = Fields[i];
            char* p = data.data() + off;
            const WValue& v = rec[i];
            off += f.Length;
            if (std::holds_alternative<std::monostate>(v)) continue;
            switch (f.Type) {
            case pxfAlpha: {
                std::string s = std::get<std::string>(v);
                PX_put_data_alpha(doc, p, f.Length, s.data());
                break;
            }
            case pxfShort: PX_put_data_short(doc, p, 2, static_cast<short>(std::get<long>(v))); break;
            case pxfLong:
            case pxfDate:
            case pxfTime:
            case pxfAutoInc: PX_put_data_long(doc, p, 4, static_cast<int>(std::get<long>(v))); break;
            case pxfLogical: PX_put_data_byte(doc, p, 1, static_cast<char>(std::get<long>(v))); break;
            case pxfNumber:
            case pxfCurrency:
            case pxfTimestamp: PX_put_data_double(doc, p, 8, std::get<double>(v)); break;
            case pxfBCD: {
                std::string s = std::get<std::string>(v);
                PX_put_data_bcd(doc, p, f.Decimals, s.data());
                break;
            }
            case pxfBytes: {
                std::string s = std::get<std::string>(v);
                s.resize(static_cast<size_t>(f.Length), '\0');
                PX_put_data_bytes(doc, p, f.Length, s.data());
                break;
            }
            default:
                if (IsBlob(f.Type)) {
                    std::string s = std::get<std::string>(v);
                    PX_put_data_blob(doc, p, f.Length, s.data(), static_cast<int>(s.size()));
                }
            }
        }
        if (PX_put_record(doc, data.data()) < 0) {
            if (error.empty()) error = "PX_put_record";
            break;
        }
    }
    PX_close(doc);
    PX_delete(doc);
    std::fclose(dbFp);
    if (mbFp) std::fclose(mbFp);
    return error;
}

}  // namespace paradox_test
