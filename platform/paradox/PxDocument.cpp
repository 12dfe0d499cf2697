#include "platform/paradox/PxDocument.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
extern "C" {
#include <paradox.h>
}
#include <unistd.h>

#include "platform/paradox/ParadoxError.h"
#include "platform/paradox/ReadOnlyFile.h"

namespace plat::paradox {

// Every allocation pxlib makes, linked so that the whole lot can be freed at once.
struct TPxDocument::TArena {
    struct alignas(std::max_align_t) TNode {
        TNode* prev;
        TNode* next;
        std::size_t size;
    };
    // pxlib sizes its allocations from checked header values; this only guards against a
    // request that would take the process down.
    static constexpr std::size_t kLimit = std::size_t(256) << 20;

    TNode head{&head, &head, 0};
    std::size_t total = 0;

    ~TArena()
    {
        TNode* n = head.next;
        while (n != &head) {
            TNode* next = n->next;
            std::free(n);
            n = next;
        }
    }
    void Link(TNode* n)
    {
        n->prev = &head;
        n->next = head.next;
        head.next->prev = n;
        head.next = n;
        total += n->size;
    }
    void Unlink(TNode* n)
    {
        n->prev->next = n->next;
        n->next->prev = n->prev;
        total -= n->size;
    }
    void* Alloc(std::size_t size)
    {
        if (size > kLimit - total) return nullptr;
        auto* n = static_cast<TNode*>(std::calloc(1, sizeof(TNode) + size));
        if (n == nullptr) return nullptr;
        n->size = size;
        Link(n);
        return n + 1;
    }
    void Free(void* mem)
    {
        if (mem == nullptr) return;
        TNode* n = static_cast<TNode*>(mem) - 1;
        Unlink(n);
        std::free(n);
    }
    void* Realloc(void* mem, std::size_t size)
    {
        if (mem == nullptr) return Alloc(size);
        TNode* n = static_cast<TNode*>(mem) - 1;
        if (size > n->size && size - n->size > kLimit - total) return nullptr;
        void* fresh = Alloc(size);
        if (fresh == nullptr) return nullptr;
        std::memcpy(fresh, mem, n->size < size ? n->size : size);
        Free(mem);
        return fresh;
    }
};

namespace {

// pxlib's allocation callbacks do not carry the document for its first allocation, so the
// arena of the document being worked on is named here for the length of each pxlib call.
thread_local TPxDocument::TArena* tArena = nullptr;

class TArenaScope {
public:
    explicit TArenaScope(TPxDocument::TArena* a) : prev_(tArena) { tArena = a; }
    ~TArenaScope() { tArena = prev_; }
    TArenaScope(const TArenaScope&) = delete;
    TArenaScope& operator=(const TArenaScope&) = delete;

private:
    TPxDocument::TArena* prev_;
};

void* PxAlloc(pxdoc_t*, std::size_t size, const char*) { return tArena ? tArena->Alloc(size) : nullptr; }
void* PxRealloc(pxdoc_t*, void* mem, std::size_t size, const char*)
{
    return tArena ? tArena->Realloc(mem, size) : nullptr;
}
void PxFree(pxdoc_t*, void* mem)
{
    if (tArena) tArena->Free(mem);
}

// Errors end the pxlib call by an exception; warnings are of no interest when reading.
void PxError(pxdoc_t*, int level, const char* msg, void*)
{
    if (level == PX_Warning) return;
    std::string text = msg ? msg : "unknown pxlib error";
    while (!text.empty() && (text.back() == '.' || text.back() == '\n')) text.pop_back();
    throw EParadoxFormat(text);
}

}  // namespace

TPxDocument::TPxDocument(const TReadOnlyFile& File) : arena_(std::make_unique<TArena>())
{
    const int fd = ::fcntl(File.Handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) Refuse("cannot duplicate the file handle");
    fp_ = ::fdopen(fd, "rb");
    if (fp_ == nullptr) {
        ::close(fd);
        Refuse("cannot open a stream on the file");
    }
    try {
        TArenaScope scope(arena_.get());
        doc_ = PX_new2(PxError, PxAlloc, PxRealloc, PxFree);
        if (doc_ == nullptr) Refuse("pxlib cannot create a document");
        if (PX_open_fp(doc_, fp_) < 0) Refuse("pxlib cannot open the table");
    } catch (...) {
        std::fclose(fp_);
        throw;
    }
}

TPxDocument::~TPxDocument()
{
    // Never PX_delete: everything pxlib holds is in the arena, and after an error pxlib's own
    // structures need not be consistent.
    if (fp_ != nullptr) std::fclose(fp_);
}

int TPxDocument::NumFields() const { return doc_->px_head->px_numfields; }
int TPxDocument::NumRecords() const { return doc_->px_head->px_numrecords; }
int TPxDocument::RecordSize() const { return doc_->px_head->px_recordsize; }
std::string TPxDocument::FieldName(int Index) const
{
    const char* n = doc_->px_head->px_fields[Index].px_fname;
    return n ? n : "";
}
int TPxDocument::FieldType(int Index) const
{
    return static_cast<uint8_t>(doc_->px_head->px_fields[Index].px_ftype);
}
int TPxDocument::FieldLength(int Index) const { return doc_->px_head->px_fields[Index].px_flen; }

void TPxDocument::GetRecord(int RecNo, uint8_t* Buffer)
{
    TArenaScope scope(arena_.get());
    int deleted = 0;
    pxdatablockinfo_t info;
    std::memset(&info, 0, sizeof info);
    if (PX_get_record2(doc_, RecNo, reinterpret_cast<char*>(Buffer), &deleted, &info) == nullptr)
        Refuse("record " + std::to_string(RecNo + 1) + " cannot be read");
}

double TPxDocument::GetDouble(const uint8_t* Data)
{
    TArenaScope scope(arena_.get());
    double v = 0;
    PX_get_data_double(doc_, reinterpret_cast<char*>(const_cast<uint8_t*>(Data)), 8, &v);
    return v;
}

int32_t TPxDocument::GetLong(const uint8_t* Data)
{
    TArenaScope scope(arena_.get());
    long v = 0;
    PX_get_data_long(doc_, reinterpret_cast<char*>(const_cast<uint8_t*>(Data)), 4, &v);
    return static_cast<int32_t>(v);
}

int16_t TPxDocument::GetShort(const uint8_t* Data)
{
    TArenaScope scope(arena_.get());
    short v = 0;
    PX_get_data_short(doc_, reinterpret_cast<char*>(const_cast<uint8_t*>(Data)), 2, &v);
    return v;
}

int TPxDocument::GetByte(const uint8_t* Data)
{
    TArenaScope scope(arena_.get());
    char v = 0;
    PX_get_data_byte(doc_, reinterpret_cast<char*>(const_cast<uint8_t*>(Data)), 1, &v);
    return static_cast<unsigned char>(v);
}

std::string TPxDocument::GetBcd(const uint8_t* Data, int Decimals)
{
    TArenaScope scope(arena_.get());
    char* text = nullptr;
    if (PX_get_data_bcd(doc_, const_cast<uint8_t*>(Data), Decimals, &text) < 0 || text == nullptr)
        Refuse("invalid BCD value");
    std::string out(text);
    arena_->Free(text);
    // pxlib writes the locale's decimal point.
    for (char& c : out)
        if (c != '-' && (c < '0' || c > '9')) c = '.';
    return out;
}

}  // namespace plat::paradox
