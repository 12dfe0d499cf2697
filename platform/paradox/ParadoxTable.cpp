#include "platform/paradox/ParadoxTable.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "platform/paradox/CodePage.h"
#include "platform/paradox/ParadoxHeader.h"
#include "platform/paradox/ParadoxMemo.h"
#include "platform/paradox/PxDocument.h"
#include "platform/paradox/ReadOnlyFile.h"

namespace plat::paradox {

using plat::data::TFieldType;
using plat::data::Variant;

namespace {

// Paradox counts days from 0001-01-01 (day 1); TDateTime from 1899-12-30 (day 0).
constexpr double kDateDelta = 693594.0;
constexpr double kMsPerDay = 86400000.0;
// Day numbers of 0001-01-01 and 9999-12-31, the years a date value can hold.
constexpr double kFirstDay = 1.0;
constexpr double kLastDay = 3652059.0;

Variant DateValue(double days)
{
    if (!(days >= kFirstDay && days <= kLastDay)) Refuse("invalid date value");
    return Variant::FromDateTime(days - kDateDelta);
}

Variant TimeValue(double ms)
{
    if (!(ms >= 0 && ms < kMsPerDay)) Refuse("invalid time value");
    return Variant::FromDateTime(ms / kMsPerDay);
}

Variant TimestampValue(double ms)
{
    const double days = ms / kMsPerDay;
    if (!(days >= kFirstDay && days < kLastDay + 1)) Refuse("invalid timestamp value");
    return Variant::FromDateTime(days - kDateDelta);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool SameNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TFieldType MapType(uint8_t type)
{
    switch (type) {
    case pxtype::Alpha: return TFieldType::ftString;
    case pxtype::Date: return TFieldType::ftDate;
    case pxtype::Short: return TFieldType::ftSmallint;
    case pxtype::Long: return TFieldType::ftInteger;
    case pxtype::Currency: return TFieldType::ftCurrency;
    case pxtype::Number: return TFieldType::ftFloat;
    case pxtype::Logical: return TFieldType::ftBoolean;
    case pxtype::Memo: return TFieldType::ftMemo;
    case pxtype::Blob: return TFieldType::ftBlob;
    case pxtype::FmtMemo: return TFieldType::ftFmtMemo;
    case pxtype::Ole: return TFieldType::ftParadoxOle;
    case pxtype::Graphic: return TFieldType::ftGraphic;
    case pxtype::Time: return TFieldType::ftTime;
    case pxtype::Timestamp: return TFieldType::ftDateTime;
    case pxtype::AutoInc: return TFieldType::ftAutoInc;
    case pxtype::Bcd: return TFieldType::ftBCD;
    case pxtype::Bytes: return TFieldType::ftBytes;
    default: return TFieldType::ftUnknown;
    }
}

int DefSize(const TParadoxFieldInfo& f)
{
    switch (f.Type) {
    case pxtype::Alpha:
    case pxtype::Bytes: return f.Length;
    case pxtype::Bcd: return f.Decimals;
    default: return IsBlobType(f.Type) ? f.Length - 10 : 0;
    }
}

}  // namespace

std::string FindSiblingFile(const std::string& Path, std::string_view Extension)
{
    const std::size_t slash = Path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : Path.substr(0, slash));
    std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    name += Extension;
    const std::string exact = (slash == std::string::npos ? std::string() : Path.substr(0, slash + 1)) + name;
    if (IsRegularFile(exact)) return exact;

    std::vector<std::string> matches;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (SameNoCase(e->d_name, name)) matches.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(matches.begin(), matches.end());
    for (const std::string& m : matches) {
        const std::string full = (dir == "/" ? std::string("/") : dir + "/") + m;
        if (IsRegularFile(full)) return full;
    }
    return {};
}

struct TParadoxTable::TState {
    std::unique_ptr<TReadOnlyFile> db;
    TParadoxHeader header;
    std::unique_ptr<TCodePageDecoder> text;
    std::unique_ptr<TPxDocument> px;
    std::unique_ptr<TParadoxMemoFile> memo;
    std::vector<uint8_t> record;
};

TParadoxTable::TParadoxTable(const std::string& Path) : path_(Path), state_(std::make_unique<TState>())
{
    try {
        TState& s = *state_;
        s.db = std::make_unique<TReadOnlyFile>(Path);
        s.header = ReadParadoxHeader(*s.db);
        const TParadoxHeader& h = s.header;
        // Tables of the DOS versions name no code page.
        s.text = std::make_unique<TCodePageDecoder>(h.CodePage, h.FileVersionId >= 5 ? 1252 : 437);
        s.px = std::make_unique<TPxDocument>(*s.db);

        // pxlib must see the table as the check did.
        if (s.px->NumFields() != static_cast<int>(h.Fields.size()) || s.px->RecordSize() != h.RecordSize ||
            s.px->NumRecords() != h.NumRecords)
            Refuse("pxlib reads the header differently");
        bool hasBlobs = false;
        for (std::size_t i = 0; i < h.Fields.size(); ++i) {
            const TParadoxFieldInfo& f = h.Fields[i];
            const int n = static_cast<int>(i);
            if (s.px->FieldType(n) != f.Type || (f.Type != pxtype::Bcd && s.px->FieldLength(n) != f.Length) ||
                s.px->FieldName(n) != f.RawName)
                Refuse("pxlib reads the definition of field " + std::to_string(i + 1) + " differently");
            TParadoxFieldDef def;
            def.Name = s.text->ToUtf8(f.RawName);
            def.DataType = MapType(f.Type);
            def.Size = DefSize(f);
            def.ParadoxType = f.Type;
            fieldDefs_.push_back(std::move(def));
            hasBlobs = hasBlobs || IsBlobType(f.Type);
        }
        if (hasBlobs) {
            memoPath_ = FindSiblingFile(Path, ".MB");
            if (memoPath_.empty()) Refuse("its memo file (.MB) is missing");
            s.memo = std::make_unique<TParadoxMemoFile>(memoPath_);
        }
        if (h.KeyFields > 0) {
            TParadoxIndexDef key;
            key.Primary = key.Unique = true;
            for (int i = 0; i < h.KeyFields; ++i) {
                if (i > 0) key.Fields += ';';
                key.Fields += fieldDefs_[static_cast<std::size_t>(i)].Name;
            }
            indexDefs_.push_back(std::move(key));
        }
        recordCount_ = h.NumRecords;
        s.record.assign(static_cast<std::size_t>(h.RecordSize), 0);
    } catch (const EParadoxFormat& e) {
        Fail(e.what());
    }
}

TParadoxTable::~TParadoxTable() = default;

int TParadoxTable::CodePage() const { return state_->text->CodePage(); }

void TParadoxTable::Fail(const std::string& Reason) const
{
    throw EParadoxError("Cannot open Paradox table " + path_ + ": " + Reason);
}

int TParadoxTable::FindField(std::string_view Name) const
{
    for (std::size_t i = 0; i < fieldDefs_.size(); ++i)
        if (SameNoCase(fieldDefs_[i].Name, Name)) return static_cast<int>(i);
    return -1;
}

void TParadoxTable::LoadRecord(int RecNo)
{
    if (RecNo < 0 || RecNo >= recordCount_)
        Fail("record " + std::to_string(RecNo + 1) + " is out of range (" + std::to_string(recordCount_) +
             " records)");
    current_ = -1;
    try {
        state_->px->GetRecord(RecNo, state_->record.data());
    } catch (const EParadoxFormat& e) {
        Fail(e.what());
    }
    current_ = RecNo;
}

Variant TParadoxTable::FieldValue(int Field)
{
    if (current_ < 0) Fail("no current record");
    if (Field < 0 || Field >= static_cast<int>(fieldDefs_.size())) Fail("no field " + std::to_string(Field + 1));
    try {
        return Decode(Field);
    } catch (const EParadoxFormat& e) {
        Fail("record " + std::to_string(current_ + 1) + ", field " + fieldDefs_[static_cast<std::size_t>(Field)].Name +
             ": " + e.what());
    }
}

std::vector<Variant> TParadoxTable::ReadRecord(int RecNo)
{
    LoadRecord(RecNo);
    std::vector<Variant> values;
    values.reserve(fieldDefs_.size());
    for (int i = 0; i < static_cast<int>(fieldDefs_.size()); ++i) values.push_back(FieldValue(i));
    return values;
}

Variant TParadoxTable::Decode(int Field)
{
    TState& s = *state_;
    const TParadoxFieldInfo& f = s.header.Fields[static_cast<std::size_t>(Field)];
    const uint8_t* p = s.record.data() + f.Offset;
    // NULL is told from the raw bytes: pxlib reads some null values as 0.
    if (std::all_of(p, p + f.Length, [](uint8_t b) { return b == 0; })) return Variant::Null();

    switch (f.Type) {
    case pxtype::Alpha: {
        const void* end = std::memchr(p, 0, static_cast<std::size_t>(f.Length));
        const std::size_t len = end ? static_cast<std::size_t>(static_cast<const uint8_t*>(end) - p)
                                    : static_cast<std::size_t>(f.Length);
        return Variant(s.text->ToUtf8(reinterpret_cast<const char*>(p), len));
    }
    case pxtype::Short: return Variant(s.px->GetShort(p));
    case pxtype::Long:
    case pxtype::AutoInc: return Variant(s.px->GetLong(p));
    case pxtype::Currency:
    case pxtype::Number: return Variant(s.px->GetDouble(p));
    case pxtype::Logical: return Variant(s.px->GetByte(p) != 0);
    case pxtype::Date: return DateValue(static_cast<double>(s.px->GetLong(p)));
    case pxtype::Time: return TimeValue(static_cast<double>(s.px->GetLong(p)));
    case pxtype::Timestamp: return TimestampValue(s.px->GetDouble(p));
    case pxtype::Bcd: {
        const std::string text = s.px->GetBcd(p, f.Decimals);
        try {
            return Variant(text).ConvertTo(plat::data::VarType::Float);
        } catch (const plat::data::EVariantError&) {
            Refuse("invalid BCD value");
        }
    }
    case pxtype::Bytes: return Variant(plat::data::TBytes(p, p + f.Length));
    case pxtype::Memo: {
        const std::vector<uint8_t> v = TParadoxMemoFile::ReadValue(s.memo.get(), p, f.Length, false);
        if (v.empty()) return Variant::Null();
        return Variant(s.text->ToUtf8(reinterpret_cast<const char*>(v.data()), v.size()));
    }
    case pxtype::Blob:
    case pxtype::FmtMemo:
    case pxtype::Ole:
    case pxtype::Graphic: {
        plat::data::TBytes v = TParadoxMemoFile::ReadValue(s.memo.get(), p, f.Length, f.Type == pxtype::Graphic);
        if (v.empty()) return Variant::Null();
        return Variant(std::move(v));
    }
    default:
        Refuse("unknown field type");
    }
}

}  // namespace plat::paradox
