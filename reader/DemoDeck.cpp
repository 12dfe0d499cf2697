#include "reader/DemoDeck.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace qov {
namespace {

struct Holder {
    const char* file;
    const char* name;
    const char* sex;
    const char* nation;
    const char* born;
    const char* address;
    const char* area;  // six-digit area code of the ID number
    int sequence;      // three-digit sequence number (odd for men, even for women)
    const char* grantDept;
    const char* begin;
    const char* end;
    const char* add[4];
    PortraitStyle style;
};

// Fictional holders; ID numbers are synthetic but carry valid check characters.
const Holder kHolders[] = {
    {"lin-xiaomei", "林晓梅", "2", "01", "19880312", "北京市东城区安定门东大街28号院3号楼502室", "110101", 24,
     "北京市公安局东城分局", "20150601", "20350601", {}, {0xFFFFFF, 0xF2C9A0, 0x2B1B12, 0xC0392B, true, false}},
    {"zhao-jianguo", "赵建国", "1", "01", "19620917", "广东省广州市荔湾区中山七路118号", "440103", 31,
     "广州市公安局荔湾分局", "20100105", "长期", {}, {0x9CC9F0, 0xE0AC7E, 0x3A3A3A, 0x2C3E50, false, true}},
    {"gesang-zhuoma", "格桑卓玛", "2", "04", "19950704", "四川省成都市锦江区春熙路东段45号附2号", "510104", 62,
     "成都市公安局锦江区分局", "20130820", "20230820", {}, {0xE74C3C, 0xC68B59, 0x111111, 0x8E44AD, true, false}},
    {"ouyang-mingxuan", "欧阳明轩", "1", "03", "19790125",
     "浙江省杭州市上城区南山路一百二十八号西湖花园小区十七幢二单元九零一号房", "330102", 17, "杭州市公安局上城区分局",
     "20090311", "20290311",
     {"12号楼3单元1201室", "迁入：浙江省杭州市西湖区文三路四百七十八号华星时代广场", "浙江省杭州市滨江区江南大道3588号", nullptr},
     {0xFFFFFF, 0xF5D0B0, 0x5B3A29, 0x27AE60, false, false}},
    {"sun-chen", "孙晨", "9", "97", "20010630", "黑龙江省哈尔滨市道里区中央大街76号", "230102", 5,
     "哈尔滨市公安局道里分局", "20180702", "20280702", {}, {0x9CC9F0, 0xEBC29A, 0x7F5539, 0xF39C12, false, false}},
    {"li-anna", "李安娜", "2", "98", "19930218", "新疆维吾尔自治区乌鲁木齐市天山区解放南路9号", "650102", 48,
     "乌鲁木齐市公安局天山区分局", "20160415", "20360415", {}, {0xE74C3C, 0xF7DCC6, 0xC9A15B, 0x2980B9, true, true}},
    {"wang-haitao", "王海涛", "1", "02", "19701108", "内蒙古自治区呼和浩特市新城区中山东路6号", "150102", 0,
     "呼和浩特市公安局新城区分局", "20120930", "长期", {"内蒙古自治区包头市昆都仑区钢铁大街21号", nullptr, nullptr, nullptr},
     {0xFFFFFF, 0xD9A066, 0x000000, 0x7F8C8D, false, true}},
};

// The last holder's sequence is chosen so its check character is 'X'.
std::string IdNumber(const Holder& h)
{
    char seq[8];
    std::string base = std::string(h.area) + h.born;
    if (h.sequence == 0) {
        for (int s = 1; s < 1000; s += 2) {
            std::snprintf(seq, sizeof seq, "%03d", s);
            if (IdCheckCharacter(base + seq) == 'X') return base + seq + 'X';
        }
    }
    std::snprintf(seq, sizeof seq, "%03d", h.sequence % 1000);
    return base + seq + IdCheckCharacter(base + seq);
}

void FillEllipse(Bitmap& b, double cx, double cy, double rx, double ry, std::uint32_t rgb)
{
    for (int y = static_cast<int>(cy - ry); y <= static_cast<int>(cy + ry) + 1; ++y)
        for (int x = static_cast<int>(cx - rx); x <= static_cast<int>(cx + rx) + 1; ++x) {
            double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            if (dx * dx + dy * dy <= 1.0) b.Set(x, y, rgb);
        }
}

void FillRect(Bitmap& b, int x0, int y0, int x1, int y1, std::uint32_t rgb)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) b.Set(x, y, rgb);
}

void Ring(Bitmap& b, double cx, double cy, double r, std::uint32_t rgb)
{
    for (int y = static_cast<int>(cy - r) - 1; y <= static_cast<int>(cy + r) + 1; ++y)
        for (int x = static_cast<int>(cx - r) - 1; x <= static_cast<int>(cx + r) + 1; ++x) {
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (d >= r - 0.8 && d <= r + 0.6) b.Set(x, y, rgb);
        }
}

std::uint32_t Darker(std::uint32_t rgb, double f)
{
    auto c = [&](int shift) { return static_cast<std::uint32_t>(((rgb >> shift) & 0xFF) * f) << shift; };
    return c(16) | c(8) | c(0);
}

bool MakeDir(const std::string& path, std::string* error)
{
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    }
    if (error) *error = "cannot create folder " + path + ": " + std::strerror(errno);
    return false;
}

}  // namespace

Bitmap DrawPortrait(const PortraitStyle& s)
{
    Bitmap b;
    b.width = 102;
    b.height = 126;
    b.bgr.resize(static_cast<std::size_t>(b.width) * b.height * 3);
    FillRect(b, 0, 0, b.width, b.height, s.background);
    if (s.longHair) FillEllipse(b, 51, 62, 33, 42, s.hair);           // hair falling behind the head
    FillEllipse(b, 51, 128, 48, 24, s.shirt);                         // shoulders
    FillRect(b, 43, 80, 59, 106, Darker(s.skin, 0.9));                // neck
    FillEllipse(b, 51, 112, 10, 6, Darker(s.skin, 0.9));              // collar opening
    FillEllipse(b, 20, 58, 4, 7, Darker(s.skin, 0.95));               // ears
    FillEllipse(b, 82, 58, 4, 7, Darker(s.skin, 0.95));
    FillEllipse(b, 51, 55, 30, 36, s.skin);                           // face
    FillEllipse(b, 51, 30, 32, 17, s.hair);                           // hair on top
    FillEllipse(b, 51, 40, 27, 8, s.skin);
    FillRect(b, 33, 44, 45, 46, Darker(s.hair, 0.8));                 // brows
    FillRect(b, 57, 44, 69, 46, Darker(s.hair, 0.8));
    FillEllipse(b, 39, 53, 5, 3, 0xFFFFFF);                           // eyes
    FillEllipse(b, 63, 53, 5, 3, 0xFFFFFF);
    FillEllipse(b, 39, 53, 2.2, 2.5, 0x1B1B1B);
    FillEllipse(b, 63, 53, 2.2, 2.5, 0x1B1B1B);
    if (s.glasses) {
        Ring(b, 39, 53, 8, 0x202020);
        Ring(b, 63, 53, 8, 0x202020);
        FillRect(b, 47, 52, 55, 53, 0x202020);
    }
    FillRect(b, 50, 56, 52, 66, Darker(s.skin, 0.8));                 // nose
    FillEllipse(b, 51, 67, 4, 1.5, Darker(s.skin, 0.75));
    FillEllipse(b, 51, 76, 9, 2.5, 0xB03A3A);                         // mouth
    return b;
}

std::vector<std::string> DemoCardNames()
{
    std::vector<std::string> names;
    for (const Holder& h : kHolders) names.emplace_back(h.file);
    return names;
}

bool WriteDemoDeck(const std::string& dir, std::string* error)
{
    if (!MakeDir(dir, error) || !MakeDir(dir + "/cards", error) || !MakeDir(dir + "/photos", error)) return false;
    auto fail = [&](const std::string& path) {
        if (error) *error = "cannot write " + path;
        return false;
    };
    const std::string readerIni =
        "; Simulated card reader\r\n"
        "[Reader]\r\n"
        "; Ports on which a reader answers: USB 1001-1008, serial 1-16 (list or ranges)\r\n"
        "Ports=1001\r\n"
        "SAMStatus=0\r\n"
        "SAMID=05.01-20240311-0012345678-2938475610\r\n"
        "Baud=9600\r\n";
    if (!WriteFileAtomic(dir + "/reader.ini", readerIni)) return fail(dir + "/reader.ini");
    for (const Holder& h : kHolders) {
        const std::string photo = std::string("photos/") + h.file + ".bmp";
        if (!WriteFileAtomic(dir + "/" + photo, EncodeBmp24(DrawPortrait(h.style)))) return fail(dir + "/" + photo);
        std::string ini = "[Card]\r\n";
        ini += std::string("Name=") + h.name + "\r\n";
        ini += std::string("Sex=") + h.sex + "\r\n";
        ini += std::string("Nation=") + h.nation + "\r\n";
        ini += std::string("Born=") + h.born + "\r\n";
        ini += std::string("Address=") + h.address + "\r\n";
        ini += "IdCardNo=" + IdNumber(h) + "\r\n";
        ini += std::string("GrantDept=") + h.grantDept + "\r\n";
        ini += std::string("UsefulLifeBegin=") + h.begin + "\r\n";
        ini += std::string("UsefulLifeEnd=") + h.end + "\r\n";
        ini += "Photo=" + photo + "\r\n";
        for (int i = 0; i < 4; ++i)
            if (h.add[i]) ini += "AddAddress" + std::to_string(i + 1) + "=" + h.add[i] + "\r\n";
        const std::string path = dir + "/cards/" + h.file + ".ini";
        if (!WriteFileAtomic(path, ini)) return fail(path);
    }
    struct stat st {};
    if (::stat((dir + "/slot").c_str(), &st) != 0 && !WriteSlot(dir, "")) return fail(dir + "/slot");
    if (::stat((dir + "/faults").c_str(), &st) != 0) {
        const std::string faults =
            "# Injected results, one per line: Operation[@port] code [xCount]\n"
            "# e.g.  ReadMsg -14      OpenPort@1001 -1 x3      photo=missing\n";
        if (!WriteFileAtomic(dir + "/faults", faults)) return fail(dir + "/faults");
    }
    return true;
}

}  // namespace qov
