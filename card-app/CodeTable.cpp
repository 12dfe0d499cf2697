#include "card-app/CodeTable.h"
#include "card-app/Global.h"

#include "platform/text/Encoding.h"
#include "platform/text/IniFile.h"

#include <QComboBox>

#include <cstring>

namespace halvrest {

const std::array<const char*, 100> NationNames = {
    "汉", "蒙古", "回", "藏", "维吾尔", "苗", "彝", "壮", "布依", "朝鲜",
    "满", "侗", "瑶", "白", "土家", "哈尼", "哈萨克", "傣", "黎", "傈僳",
    "佤", "畲", "高山", "拉祜", "水", "东乡", "纳西", "景颇", "柯尔克孜", "土",
    "达斡尔", "仫佬", "羌", "布朗", "撒拉", "毛难", "仡佬", "锡伯", "阿昌", "普米",
    "塔吉克", "怒", "乌孜别克", "俄罗斯", "鄂温克", "崩龙", "保安", "裕固", "京", "塔塔尔",
    "独龙", "鄂伦春", "赫哲", "门巴", "珞巴", "基诺", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "其他", "外国血统", "", "",
};

const std::array<const char*, 3> SexNames = {"未知", "男", "女"};

namespace {

int CodeValue(const QString& code)
{
    const std::optional<int> value = plat::text::IniFile::ParseInteger(code.trimmed().toStdString());
    if (!value) throw EConvertError("'" + code.toStdString() + "' is not a valid integer value");
    return *value;
}

}  // namespace

QString NationNameOrCode(const QString& code)
{
    try {
        const QString name = GetNationName(code);
        return name.isEmpty() ? code.trimmed() : name;
    } catch (const EConvertError&) {
        return code.trimmed();
    }
}

QString SexNameOrCode(const QString& code)
{
    try {
        return GetSexName(code);
    } catch (const EConvertError&) {
        return code.trimmed();
    }
}

QString GetNationName(const QString& code)
{
    const int n = CodeValue(code);
    if (n < 1 || n > static_cast<int>(NationNames.size())) return QString();
    return QString::fromUtf8(NationNames[n - 1]);
}

QString GetSexName(const QString& code)
{
    const int n = CodeValue(code);
    if (n < 0 || n >= static_cast<int>(SexNames.size())) return QString::fromUtf8(SexNames[0]);
    return QString::fromUtf8(SexNames[n]);
}

void FillCodeItems(std::span<const char* const> names, QList<TBm>& list)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        const QString name = QString::fromUtf8(names[i]);
        if (name.trimmed().isEmpty()) continue;
        list.append(TBm{QString::number(i), name});
    }
}

void FillCodeItems(std::span<const char* const> names, QComboBox* list)
{
    QList<TBm> items;
    FillCodeItems(names, items);
    for (const TBm& item : items) list->addItem(item.Name, QVariant::fromValue(item));
}

void ClearCodeItems(QList<TBm>& list)
{
    list.clear();
}

void ClearCodeItems(QComboBox* list)
{
    list->clear();
}

TBm CodeItemAt(const QComboBox* list, int index)
{
    const QVariant data = list->itemData(index);
    return data.canConvert<TBm>() ? data.value<TBm>() : TBm{};
}

int CompareDirected(const char* a, const char* b, bool ascending)
{
    const int r = std::strcmp(a ? a : "", b ? b : "");
    const int sign = (r > 0) - (r < 0);
    return ascending ? sign : -sign;
}

int CompareDirected(const QString& a, const QString& b, bool ascending)
{
    const std::string ga = plat::text::Utf16ToGbk(std::u16string_view(reinterpret_cast<const char16_t*>(a.utf16()), a.size()));
    const std::string gb = plat::text::Utf16ToGbk(std::u16string_view(reinterpret_cast<const char16_t*>(b.utf16()), b.size()));
    return CompareDirected(ga.c_str(), gb.c_str(), ascending);
}

}  // namespace halvrest
