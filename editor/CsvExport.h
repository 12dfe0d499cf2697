// A dataset's rows written to a CSV file: a header of the field names, then each record, the
// values as their texts (dates and times in ISO form), binary fields left out. The file is
// written under a temporary name and put in place when whole.
#pragma once

#include <QString>

namespace plat::data {
class TDataSet;
}

namespace brenwick {

// Writes every record of Data (open; moved to the first record and through to the end) to
// File; returns the records written. Raises when the file cannot be written.
int ExportCsv(plat::data::TDataSet& Data, const QString& File, char Separator = ',');

}  // namespace brenwick
