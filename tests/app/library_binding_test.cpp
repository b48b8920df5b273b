// The check at start that libpappl calls the mended functions through their
// symbols: a library built as Debian builds its libraries passes, the same
// library linked with -Bsymbolic-functions is found out, and the PAPPL this
// machine runs passes for every mended function.
#include "library_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LibraryBinding, ACallInsideALibraryIsFoundBoundOrNot) {
    const struct {
        const char *library;
        std::vector<std::string> unbound;
    } cases[] = {
        {VEXO_BINDING_PLT, {"binding_absent"}},
        {VEXO_BINDING_SYMBOLIC, {"binding_mended", "binding_absent"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> unbound;
        std::string error;
        ASSERT_TRUE(
            vexoapp::UnboundNames(c.library, {"binding_mended", "binding_absent"}, unbound, error))
            << error;
        EXPECT_EQ(unbound, c.unbound) << c.library;
    }
}

TEST(LibraryBinding, AFunctionAFileDoesNotOfferIsFound) {
    std::vector<std::string> unexported;
    std::string error;
    ASSERT_TRUE(vexoapp::UnexportedNames(VEXO_BINDING_PLT, {"binding_mended", "binding_absent"},
                                         unexported, error))
        << error;
    EXPECT_EQ(unexported, std::vector<std::string>({"binding_absent"}));
    // This test program links the mends in without exporting them.
    EXPECT_FALSE(vexoapp::ProgramOffersItsMends(error));
    EXPECT_EQ(error.rfind("the program does not offer libpappl its ", 0), 0u) << error;
}

TEST(LibraryBinding, AFileThatIsNoLibraryIsSaidSo) {
    std::vector<std::string> unbound;
    std::string error;
    EXPECT_FALSE(vexoapp::UnboundNames(VEXO_BINDING_SOURCE, {"binding_mended"}, unbound, error));
    EXPECT_EQ(error, std::string(VEXO_BINDING_SOURCE) + ": not a 64-bit ELF file");
    EXPECT_FALSE(vexoapp::UnboundNames("/nonexistent/libpappl.so.1", {"x"}, unbound, error));
    EXPECT_EQ(error, "/nonexistent/libpappl.so.1: No such file or directory");
}

TEST(LibraryBinding, ThisMachinesPapplCallsEveryMendedFunctionThroughItsSymbol) {
    std::string error;
    EXPECT_TRUE(vexoapp::MendsReachPappl(error)) << error;
}

}  // namespace
