#include "editor/CsvExport.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include <QDate>
#include <QDateTime>
#include <QSaveFile>

#include "editor/CsvReader.h"
#include "platform/data/DataSet.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Field.h"

namespace brenwick {

namespace {

using plat::data::TFieldType;

bool Exported(TFieldType T) {
  return T != TFieldType::ftBlob && T != TFieldType::ftGraphic && T != TFieldType::ftBytes &&
         T != TFieldType::ftVarBytes && T != TFieldType::ftTypedBinary && T != TFieldType::ftParadoxOle &&
         T != TFieldType::ftDBaseOle;
}

std::string Shortest(double V) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, V);
  return std::string(buf, r.ptr);
}

// Days since 1899-12-30 as ISO date, time or both.
std::string DateTimeText(double Days, TFieldType T) {
  const double day = std::floor(Days);
  const qint64 ms = std::llround((Days - day) * 86400000.0);
  const QDateTime at(QDate(1899, 12, 30).addDays(static_cast<qint64>(day)), QTime(0, 0));
  const QDateTime when = at.addMSecs(ms);
  const QString time = when.time().msec() ? when.time().toString("HH:mm:ss.zzz") : when.time().toString("HH:mm:ss");
  if (T == TFieldType::ftDate) return when.date().toString(Qt::ISODate).toStdString();
  if (T == TFieldType::ftTime) return time.toStdString();
  return (when.date().toString(Qt::ISODate) + " " + time).toStdString();
}

std::string ValueText(const plat::data::TField& F) {
  if (F.IsNull()) return {};
  switch (F.DataType()) {
    case TFieldType::ftBoolean: return F.AsBoolean() ? "true" : "false";
    case TFieldType::ftFloat: return Shortest(F.AsFloat());
    case TFieldType::ftCurrency: {
      const int64_t scaled = F.AsCurrency();
      std::string s = std::to_string(std::llabs(scaled) / 10000);
      const int64_t frac = std::llabs(scaled) % 10000;
      if (frac) {
        std::string f = std::to_string(frac);
        f = std::string(4 - f.size(), '0') + f;
        while (f.back() == '0') f.pop_back();
        s += "." + f;
      }
      return (scaled < 0 ? "-" : "") + s;
    }
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: return DateTimeText(F.AsDateTime(), F.DataType());
    default: return F.AsString();
  }
}

}  // namespace

int ExportCsv(plat::data::TDataSet& Data, const QString& File, char Separator) {
  QSaveFile out(File);
  if (!out.open(QIODevice::WriteOnly)) plat::data::DatabaseError("Cannot write " + File.toStdString() + ": " + out.errorString().toStdString());
  std::vector<plat::data::TField*> fields;
  std::vector<std::string> names;
  for (int i = 0; i < Data.FieldCount(); ++i) {
    plat::data::TField& f = Data.Fields()[i];
    if (!Exported(f.DataType())) continue;
    fields.push_back(&f);
    names.push_back(f.FieldName());
  }
  auto write = [&](const std::string& Line) {
    if (out.write(Line.data(), static_cast<qint64>(Line.size())) != static_cast<qint64>(Line.size()))
      plat::data::DatabaseError("Cannot write " + File.toStdString() + ": " + out.errorString().toStdString());
  };
  write(CsvLine(names, Separator));
  int records = 0;
  std::vector<std::string> values(fields.size());
  Data.DisableControls();
  struct TEnable {
    plat::data::TDataSet& D;
    ~TEnable() { D.EnableControls(); }
  } enable{Data};
  for (Data.First(); !Data.Eof(); Data.Next()) {
    for (size_t k = 0; k < fields.size(); ++k) values[k] = ValueText(*fields[k]);
    write(CsvLine(values, Separator));
    ++records;
  }
  if (!out.commit()) plat::data::DatabaseError("Cannot write " + File.toStdString() + ": " + out.errorString().toStdString());
  return records;
}

}  // namespace brenwick
