// The exports, called the way the media framework calls them: looked up by name in the shared
// library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "qlVideo.h"

namespace {

class SharedLibrary : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = std::string(KIT_BINARY_DIR) + "/lib/libzentrava.so";
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_handle, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (m_handle != nullptr) {
            dlclose(m_handle);
        }
    }
    template <class Function>
    Function* Lookup(const char* name)
    {
        return reinterpret_cast<Function*>(dlsym(m_handle, name));
    }

    void* m_handle = nullptr;
};

TEST_F(SharedLibrary, ReportsVersion434)
{
    auto* getVersion = Lookup<decltype(getQlCodecVersion)>("getQlCodecVersion");
    ASSERT_NE(getVersion, nullptr);
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    EXPECT_EQ(getVersion(&major, &minor, &build), qlVideo::QL_OK);
    EXPECT_EQ(major, 4u);
    EXPECT_EQ(minor, 3u);
    EXPECT_EQ(build, 4u);
    // Parts the caller does not want are left out.
    EXPECT_EQ(getVersion(nullptr, &minor, nullptr), qlVideo::QL_OK);
}

TEST_F(SharedLibrary, ReportsCpuArchitectureZero)
{
    auto* getArchitecture = Lookup<decltype(getCPUArchitecture)>("getCPUArchitecture");
    ASSERT_NE(getArchitecture, nullptr);
    EXPECT_EQ(getArchitecture(), 0);
}

TEST_F(SharedLibrary, HidesItsInternals)
{
    EXPECT_EQ(dlsym(m_handle, "_ZN7Quellin8qlThread12CreateThreadEv"), nullptr);
}

}  // namespace
