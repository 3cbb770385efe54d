/*
 * Checks that asking for the wrapper of a native object gives back the same wrapper while someone
 * holds it, and a newly made one after the last holder lets go. The made counter, raised only
 * inside the create callback, tells a reused wrapper from a new one.
 */
#include "bindings/objc/internal/VTWrapperForNativeObject.h"

#include <gtest/gtest.h>

namespace vantorkit::objc {
namespace {

class CNative : public CAssociatedObjectContainer {};

class Wrapper : public platform::foundation::NSObject {
public:
    static std::shared_ptr<Wrapper> make() { return std::shared_ptr<Wrapper>(new Wrapper()); }

private:
    Wrapper() = default;
};

TEST(VTWrapperForNativeObject, OneWrapperWhileItLivesANewOneAfterwards)
{
    int made = 0;
    const std::function<std::shared_ptr<Wrapper>()> create = [&made] {
        ++made;
        return Wrapper::make();
    };
    // A null native object yields null without running create, so made is still 0 on the next
    // line.
    EXPECT_EQ(VTWrapperForNativeObject<Wrapper>(nullptr, create), nullptr);
    EXPECT_EQ(made, 0);

    auto native = std::make_unique<CNative>();
    std::shared_ptr<Wrapper> first = VTWrapperForNativeObject<Wrapper>(native.get(), create);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(VTWrapperForNativeObject<Wrapper>(native.get(), create), first);
    EXPECT_EQ(made, 1);

    // The native object does not keep its wrapper alive.
    const std::weak_ptr<Wrapper> weak = first;
    // The lookup results above were temporaries, so first is the last strong reference and weak
    // must expire here.
    first.reset();
    EXPECT_TRUE(weak.expired());
    const std::shared_ptr<Wrapper> second = VTWrapperForNativeObject<Wrapper>(native.get(), create);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(made, 2);

    // Another native object has a wrapper of its own; the cells go with their objects.
    auto other = std::make_unique<CNative>();
    EXPECT_NE(VTWrapperForNativeObject<Wrapper>(other.get(), create), second);
    other.reset();
    native.reset();
    EXPECT_NE(second, nullptr);
}

}  // namespace
}  // namespace vantorkit::objc
