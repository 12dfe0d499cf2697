#include "platform/file/AtomicFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using plat::file::WriteFileAtomic;

namespace {

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

mode_t ModeOf(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "atomic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        oldMask_ = ::umask(0);  // the widest umask: only the mode asked for may restrict
    }
    void TearDown() override
    {
        plat::file::SetAtomicWriteProbe({});
        ::umask(oldMask_);
        fs::remove_all(dir_);
    }
    std::size_t Entries() const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    fs::path dir_;
    mode_t oldMask_ = 022;
};

TEST_F(AtomicFileTest, ModeIsNeverWiderThanAskedWhileWritingOrAfter)
{
    const fs::path target = dir_ / "secret.ini";
    {
        std::ofstream(target) << "old";
    }
    ::chmod(target.c_str(), 0644);
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0400)}) {
        mode_t seen = 07777;
        plat::file::SetAtomicWriteProbe([&](int fd, const std::string& temp) {
            struct stat st {};
            EXPECT_EQ(::fstat(fd, &st), 0);
            seen = st.st_mode & 07777;
            EXPECT_EQ(fs::path(temp).parent_path(), dir_);
            return true;
        });
        ASSERT_TRUE(WriteFileAtomic(target.string(), "password=x", mode));
        EXPECT_EQ(seen, mode);
        EXPECT_EQ(ModeOf(target), mode);
        EXPECT_EQ(ReadAll(target), "password=x");
    }
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(AtomicFileTest, FailedWriteLeavesOldFileWholeAndNoTemporary)
{
    const fs::path target = dir_ / "deck.ini";
    ASSERT_TRUE(WriteFileAtomic(target.string(), "old contents\n", 0644));
    plat::file::SetAtomicWriteProbe([](int, const std::string&) { return false; });
    EXPECT_FALSE(WriteFileAtomic(target.string(), std::string(100000, 'n'), 0644));
    EXPECT_EQ(ReadAll(target), "old contents\n");
    EXPECT_EQ(Entries(), 1u);
    // A folder that cannot take the temporary file fails without touching anything.
    EXPECT_FALSE(WriteFileAtomic((dir_ / "missing" / "x").string(), "x", 0600));
    EXPECT_FALSE(WriteFileAtomic("", "x", 0600));
}

TEST_F(AtomicFileTest, LinksAtTemporaryNamesAreNeverFollowed)
{
    const fs::path victim = dir_ / "victim";
    {
        std::ofstream(victim) << "untouched";
    }
    const fs::path target = dir_ / "Config.ini";
    // Links at the names older writers used, and the probe checks the temp file is a new regular file.
    fs::create_symlink(victim, dir_ / ("Config.ini.tmp" + std::to_string(::getpid())));
    fs::create_symlink(victim, dir_ / ".Config.ini.tmp");
    plat::file::SetAtomicWriteProbe([&](int, const std::string& temp) {
        struct stat st {};
        EXPECT_EQ(::lstat(temp.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        return true;
    });
    ASSERT_TRUE(WriteFileAtomic(target.string(), "new", 0600));
    EXPECT_EQ(ReadAll(victim), "untouched");
    EXPECT_EQ(ReadAll(target), "new");
    // A link standing at the target itself is replaced, not written through.
    const fs::path linked = dir_ / "linked";
    fs::create_symlink(victim, linked);
    ASSERT_TRUE(WriteFileAtomic(linked.string(), "replaced", 0600));
    EXPECT_EQ(ReadAll(victim), "untouched");
    EXPECT_FALSE(fs::is_symlink(linked));
}

TEST_F(AtomicFileTest, ExistingModeOrFallsBackForMissingFiles)
{
    const fs::path f = dir_ / "f";
    EXPECT_EQ(plat::file::ExistingModeOr(f.string(), 0600), 0600u);
    ASSERT_TRUE(WriteFileAtomic(f.string(), "", 0640));
    EXPECT_EQ(plat::file::ExistingModeOr(f.string(), 0600), 0640u);
}

}  // namespace
