// A table user in its own process for the multi-process table tests. Opens table "T" of the
// test database given as argument 1 (lock retries: argument 2) and runs one command a line
// from stdin, answering one line on stdout: "ok[ value]" or "err <code>[ <state>]".
//   create                    make T (ID Integer pk "byID", Name String 20 "byName", N Integer,
//                             Notes Memo) with a counter record ID 0
//   open | close | quit
//   edit ID | set FIELD TEXT | post | cancel | delete ID | append ID NAME
//   update ID FIELD TEXT      the record written directly by the core (no record lock)
//   lockfree                  whether the table's write lock can be taken at once
//   tablelock on|off          SetTableLock
//   count | ids | blob ID | filter TEXT | unfilter
//   mark ID | gotomark        a bookmark of record ID, and going back to it (answers its ID)
//   work BASE                 appends 100 records from BASE and adds 1 to record 0's N 100 times
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkTable.h"
#include "platform/data/DatabaseError.h"

using namespace sarnov;
using namespace sarnov::accesstest;
using plat::data::TDataSetState;
using plat::data::TFieldType;
using plat::data::TIndexOption;
using plat::data::Variant;

namespace {

std::string ErrorText(const std::exception& e, plat::data::TDataSet& T) {
  std::string state = T.State() == TDataSetState::dsEdit ? " edit" : T.State() == TDataSetState::dsInsert ? " insert" : " browse";
  if (auto* v = dynamic_cast<const EVrkDatabaseError*>(&e)) return "err " + std::to_string(v->ErrorCode()) + state;
  return "err x" + state + " " + e.what();
}

bool IsRetryable(const std::exception& e) {
  auto* v = dynamic_cast<const EVrkDatabaseError*>(&e);
  return v && (v->ErrorCode() == 8708 || v->ErrorCode() == err::LockTimeout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  plat::file::TSyncOffScope syncOff;
  TTestDatabase db(argv[1], false);
  if (argc > 2) db.disk.SetLockRetryMaximum(std::stoi(argv[2]));
  TVrkTable t;
  t.SetDataBase(&db);
  t.SetTableName("T");
  TCoreDataSet core;
  core.SetDataBase(&db);
  core.SetTableName("T");
  plat::data::TBookmark mark;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::string reply = "ok";
    try {
      if (cmd == "quit") {
        break;
      } else if (cmd == "create") {
        t.FieldDefs().Add("ID", TFieldType::ftInteger);
        t.FieldDefs().Add("Name", TFieldType::ftString, 20);
        t.FieldDefs().Add("N", TFieldType::ftInteger);
        t.FieldDefs().Add("Notes", TFieldType::ftMemo);
        t.IndexDefs().Add("byID", "ID", {TIndexOption::ixPrimary});
        t.IndexDefs().Add("byName", "Name");
        t.CreateTable();
        t.Open();
        t.Append();
        t.FieldByName("ID").SetAsInteger(0);
        t.FieldByName("Name").SetAsString("counter");
        t.FieldByName("N").SetAsInteger(0);
        t.Post();
      } else if (cmd == "open") {
        t.Open();
      } else if (cmd == "close") {
        t.Close();
      } else if (cmd == "edit" || cmd == "delete" || cmd == "mark" || cmd == "blob") {
        int id = 0;
        in >> id;
        if (!t.FindKey({Variant(id)})) {
          reply = "err notfound";
        } else if (cmd == "edit") {
          t.Edit();
        } else if (cmd == "delete") {
          t.Delete();
        } else if (cmd == "mark") {
          mark = t.GetBookmark();
        } else {
          reply = "ok " + t.FieldByName("Notes").AsString();
        }
      } else if (cmd == "set") {
        std::string field, text;
        in >> field;
        std::getline(in >> std::ws, text);
        t.FieldByName(field).SetAsString(text);
      } else if (cmd == "post") {
        t.Post();
      } else if (cmd == "cancel") {
        t.Cancel();
      } else if (cmd == "append") {
        int id = 0;
        std::string name;
        in >> id >> name;
        t.Append();
        t.FieldByName("ID").SetAsInteger(id);
        t.FieldByName("Name").SetAsString(name);
        t.Post();
      } else if (cmd == "update") {
        int id = 0;
        std::string field, text;
        in >> id >> field;
        std::getline(in >> std::ws, text);
        if (!core.CursorOpen()) core.DataSetOpen();
        std::vector<uint8_t> key(core.RecBufSize, 0);
        core.InitKeyRecord(key.data(), false);
        PutField(core, key.data(), 0, Variant(id));
        if (!core.SearchRecord(key.data(), 2, false, nullptr, "byID")) {
          reply = "err notfound";
        } else {
          const int32_t index = core.FieldIndexOf(field);
          if (core.IsBlobField(index)) {
            plat::data::TMemoryStream s;
            s.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
            core.SetFieldStream(index, false, &s);
          } else {
            core.SetFieldAsVariant(index, Variant(text));
          }
          core.UpdateRecord();
        }
      } else if (cmd == "lockfree") {
        const int before = db.disk.LockRetryMaximum;
        db.disk.SetLockRetryMaximum(1);
        if (!core.CursorOpen()) core.DataSetOpen();
        try {
          core.LockTableWrite();
          core.UnlockTable();
        } catch (const std::exception&) {
          reply = "ok busy";
        }
        db.disk.SetLockRetryMaximum(before);
        if (reply == "ok") reply = "ok free";
      } else if (cmd == "tablelock") {
        std::string on;
        in >> on;
        t.SetTableLock(on == "on");
      } else if (cmd == "count") {
        reply = "ok " + std::to_string(t.RecordCount());
      } else if (cmd == "ids") {
        std::string ids;
        for (t.First(); !t.Eof(); t.Next()) ids += (ids.empty() ? "" : ",") + t.FieldByName("ID").AsString();
        reply = "ok " + ids;
      } else if (cmd == "filter") {
        std::string text;
        std::getline(in >> std::ws, text);
        t.SetFilter(text);
        t.SetFiltered(true);
      } else if (cmd == "unfilter") {
        t.SetFiltered(false);
      } else if (cmd == "gotomark") {
        t.GotoBookmark(mark);
        reply = "ok " + t.FieldByName("ID").AsString();
      } else if (cmd == "work") {
        int base = 0;
        in >> base;
        int retries = 0;
        for (int i = 0; i < 100; ++i) {
          for (;;) {
            try {
              t.Append();
              t.FieldByName("ID").SetAsInteger(base + i);
              t.FieldByName("Name").SetAsString("w" + std::to_string(base + i));
              t.Post();
              break;
            } catch (const std::exception& e) {
              if (t.State() != TDataSetState::dsBrowse) t.Cancel();
              if (!IsRetryable(e)) throw;
              ++retries;
            }
          }
          for (;;) {
            try {
              if (!t.FindKey({Variant(0)})) throw std::runtime_error("counter record missing");
              t.Edit();
              t.FieldByName("N").SetAsInteger(t.FieldByName("N").AsInteger() + 1);
              t.Post();
              break;
            } catch (const std::exception& e) {
              if (t.State() != TDataSetState::dsBrowse) t.Cancel();
              if (!IsRetryable(e)) throw;
              ++retries;
            }
          }
        }
        reply = "ok " + std::to_string(retries);
      } else {
        reply = "err unknown";
      }
    } catch (const std::exception& e) {
      reply = ErrorText(e, t);
    }
    std::cout << reply << std::endl;
  }
  return 0;
}
