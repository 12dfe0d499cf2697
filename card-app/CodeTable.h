#pragma once
// Nation and sex code tables, code items for pick lists, and the directed byte-wise compare.
#include <QList>
#include <QMetaType>
#include <QString>

#include <array>
#include <span>
#include <stdexcept>

class QComboBox;

namespace halvrest {

// A code text that is not an integer.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Nation names: the entry for code n is at position n-1 (100 entries, empty where no nation).
extern const std::array<const char*, 100> NationNames;  // UTF-8
// Sex names: the entry for code n is at position n (0 "未知", 1 "男", 2 "女").
extern const std::array<const char*, 3> SexNames;       // UTF-8

// Code text (trimmed, integer) to name. Nation outside 1-100: empty; sex outside 0-2: "未知".
// Throws EConvertError when the text is not an integer.
QString GetNationName(const QString& code);
QString GetSexName(const QString& code);
// What a card's code shows and is stored as: the name when the table has one, else the code as
// read (trimmed). Never throws.
QString NationNameOrCode(const QString& code);
QString SexNameOrCode(const QString& code);

// Code item of a pick list.
struct TBm {
    QString Code;
    QString Name;
};

// For each position i whose name is not blank: an item with text = name and a TBm with
// Code = i (the position, not the position plus one) and Name = the untrimmed name.
void FillCodeItems(std::span<const char* const> names, QList<TBm>& list);
// Same into a combo box: item text = name, item data (Qt::UserRole) = QVariant::fromValue(TBm).
void FillCodeItems(std::span<const char* const> names, QComboBox* list);
void ClearCodeItems(QList<TBm>& list);
void ClearCodeItems(QComboBox* list);
// The TBm of a combo box item filled above (empty when the item has none).
TBm CodeItemAt(const QComboBox* list, int index);

// Byte-wise compare of two NUL-terminated texts (GBK bytes): negative, 0, positive;
// the sign is reversed when ascending is false.
int CompareDirected(const char* a, const char* b, bool ascending);
// Same for Qt texts, compared on their GBK bytes.
int CompareDirected(const QString& a, const QString& b, bool ascending);

}  // namespace halvrest

Q_DECLARE_METATYPE(halvrest::TBm)
