// Damaged tables are refused with a reason, before pxlib reads them or when a value is read;
// never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ParadoxFixture.h"
#include "platform/paradox/ParadoxTable.h"

extern "C" {
#include <paradox.h>
}

using namespace paradox_test;
using plat::paradox::EParadoxError;
using plat::paradox::TParadoxTable;

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, unsigned v)
{
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
unsigned Get16(const Bytes& b, size_t at) { return b.at(at) | (b.at(at + 1) << 8); }

// Offset of field Field of record Record in the first data block of a table.
size_t FieldAt(const Bytes& db, const std::vector<WField>& fields, int Record, int Field)
{
    size_t off = Get16(db, 2) + 6 + static_cast<size_t>(Record) * Get16(db, 0);
    for (int i = 0; i < Field; ++i) off += static_cast<size_t>(fields[static_cast<size_t>(i)].Length);
    return off;
}

struct Damage {
    const char* what;
    bool fullTable;      // the table with blobs, else a small two-field one
    std::function<void(Bytes& db, Bytes& mb)> apply;
    const char* reason;  // expected after "Cannot open Paradox table <path>: "
    bool atRead;         // refused when record 1 is read, not when opening
};

std::string Message(const std::string& path, const std::function<void()>& action)
{
    try {
        action();
    } catch (const EParadoxError& e) {
        const std::string prefix = "Cannot open Paradox table " + path + ": ";
        std::string m = e.what();
        EXPECT_EQ(0u, m.rfind(prefix, 0)) << m;
        return m.substr(std::min(prefix.size(), m.size()));
    }
    return "(no error)";
}

TEST(ParadoxDamage, RefusedWithReason)
{
    const std::vector<WField> full = AllTypeFields();
    const size_t smallNameArea = 0x78 + 2 * 2 + 4 + 4 * 2;   // table name of the small table
    const std::vector<Damage> cases = {
        {"short header", false, [](Bytes& db, Bytes&) { db.resize(40); },
         "the file is shorter than a table header (40 bytes)", false},
        {"header past the file", false, [](Bytes& db, Bytes&) { db.resize(0x100); },
         "header size 2048 is past the end of the file", false},
        {"field count past the header", false,
         [](Bytes& db, Bytes&) { Put16(db, 0x21, 255); Put16(db, 0x02, 0x400); },
         "field count 255 runs past the header", false},
        {"field count into the names", false,
         [](Bytes& db, Bytes&) {
             Put16(db, 0x21, 255);
             std::fill(db.begin() + 0x78 + 4, db.begin() + 0x78 + 2 * 255, 0x07);
         },
         "field 3 has unknown type code 7", false},
        {"no fields", false, [](Bytes& db, Bytes&) { Put16(db, 0x21, 0); }, "invalid field count 0", false},
        {"block size 0", false, [](Bytes& db, Bytes&) { db[0x05] = 0; }, "invalid block size 0 KB", false},
        {"record size", false, [](Bytes& db, Bytes&) { Put16(db, 0, Get16(db, 0) + 1); },
         "record size 10 differs from the fields' total 9", false},
        {"record size 0", false, [](Bytes& db, Bytes&) { Put16(db, 0, 0); }, "record size 0", false},
        {"type code", false, [](Bytes& db, Bytes&) { db[0x78] = 0x07; }, "field 1 has unknown type code 7", false},
        {"type size", false, [](Bytes& db, Bytes&) { db[0x78 + 2 + 1] = 3; },
         "field 2 has invalid size 3 for type code 4", false},
        {"file type", false, [](Bytes& db, Bytes&) { db[0x04] = 1; }, "file type 1 is not a data table", false},
        {"version", false, [](Bytes& db, Bytes&) { db[0x39] = 13; }, "unknown file version 13", false},
        {"key fields", false, [](Bytes& db, Bytes&) { Put16(db, 0x23, 3); },
         "primary key of 3 fields in a table of 2", false},
        {"encrypted", false, [](Bytes& db, Bytes&) { Put32(db, 0x5C, 0x1234); }, "the table is encrypted", false},
        {"table name", false,
         [smallNameArea](Bytes& db, Bytes&) { std::fill(db.begin() + smallNameArea, db.begin() + smallNameArea + 261, 'A'); },
         "the table name is not terminated", false},
        {"block past the file", false, [](Bytes& db, Bytes&) { db.resize(Get16(db, 2) + 100); },
         "block 1 lies past the end of the file", false},
        {"block chain loop", false, [](Bytes& db, Bytes&) { Put16(db, Get16(db, 2), 1); },
         "the block chain is broken at block 1", false},
        {"block count", false, [](Bytes& db, Bytes&) { Put16(db, 0x0C, 0); }, "first block 1 of 0", false},
        {"record count", false, [](Bytes& db, Bytes&) { Put32(db, 0x06, 5); },
         "the header counts 5 records, the blocks hold 2", false},
        {"records in a block", false, [](Bytes& db, Bytes&) { Put16(db, Get16(db, 2) + 4, 0x7FFF); },
         "block 1 claims more records than fit", false},
        {"memo file header", true, [](Bytes&, Bytes& mb) { mb[0] = 3; }, "the memo file ", false},
        {"blob length past the .MB", true,
         [&full](Bytes& db, Bytes&) { Put32(db, FieldAt(db, full, 0, 8) + 5 + 4, 1000000); },
         "record 1, field Data: memo length 1000000 is past the end of the memo file", true},
        {"memo file cut short", true, [](Bytes&, Bytes& mb) { mb.resize(8192 + 100); },
         "record 1, field Data: memo length 3000 is past the end of the memo file", true},
        {"date out of range", true, [&full](Bytes& db, Bytes&) { Put32(db, FieldAt(db, full, 0, 2), 0xFFFFFFFF); },
         "record 1, field Born: invalid date value", true},
        {"time out of range", true, [&full](Bytes& db, Bytes&) { Put32(db, FieldAt(db, full, 0, 12), 0x000000FF); },
         "record 1, field At: invalid time value", true},
        {"memo slot", true, [&full](Bytes& db, Bytes&) { db[FieldAt(db, full, 0, 7) + 10] = 70; },
         "record 1, field Notes: memo slot 70 at offset 4096 of the memo file is out of range", true},
        {"memo offset", true, [&full](Bytes& db, Bytes&) { db[FieldAt(db, full, 0, 7) + 11] = 0x11; },
         "record 1, field Notes: invalid memo offset 4352", true},
        {"memo slot length", true,
         [](Bytes&, Bytes& mb) { mb[4096 + 12 + 63 * 5 + 1] = 200; }, "record 1, field Notes: memo length 313 differs from the slot's 3193", true},
        {"memo block type", true, [](Bytes&, Bytes& mb) { mb[4096] = 4; },
         "record 1, field Notes: memo block at offset 4096 of the memo file has type 4, not a value block", true},
        {"whole-block length", true, [](Bytes&, Bytes& mb) { Put32(mb, 8192 + 3, 5000); },
         "record 1, field Data: memo length 3000 differs from the block's 5000 at offset 8192", true},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string db = dir.File("t.db"), mb = dir.File("t.mb");
        if (c.fullTable)
            ASSERT_EQ("", WriteTable(db, mb, AllTypeFields(), AllTypeRecords(), 1));
        else
            ASSERT_EQ("", WriteTable(db, "", {{"K", pxfAlpha, 5}, {"V", pxfLong, 4}},
                                     {{std::string("a"), 1L}, {std::string("b"), 2L}}, 1));
        Bytes dbBytes = ReadBytes(db), mbBytes = c.fullTable ? ReadBytes(mb) : Bytes();
        c.apply(dbBytes, mbBytes);
        WriteBytes(db, dbBytes);
        if (c.fullTable) WriteBytes(mb, mbBytes);
        std::string reason;
        if (c.atRead) {
            std::unique_ptr<TParadoxTable> t;
            ASSERT_NO_THROW(t = std::make_unique<TParadoxTable>(db));
            reason = Message(db, [&] { t->ReadRecord(0); });
            // Other records are still readable.
            EXPECT_NO_THROW(t->ReadRecord(2));
        } else {
            reason = Message(db, [&] { TParadoxTable t(db); });
        }
        EXPECT_EQ(0u, reason.rfind(c.reason, 0)) << reason;
        EXPECT_NE("(no error)", reason);
    }
}

}  // namespace
