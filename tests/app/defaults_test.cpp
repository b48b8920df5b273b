// The printer's defaults as clients set them: a value the printer does not
// offer is refused, over IPP with the attribute returned as unsupported and on
// the web form with a message, and the printer's defaults stay as they were;
// values it offers are taken and answered with, also for the lists of
// requested attributes that CUPS sends.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "ipp_client.h"
#include "printer_app.h"

using vexoapptest::FormToken;
using vexoapptest::IppClient;
using vexoapptest::kPassword;
using vexoapptest::PrinterApp;
using vexoapptest::WebRequest;

namespace {

// What the printer answers for its settable defaults, name by name.
std::string SettableDefaults(IppClient &client) {
    // Null-tolerant CUPS calls keep this simple: from a null answer ippFirstAttribute gives
    // nullptr and the result is an empty string, so callers that compare two results should first
    // check that one of them holds something.
    ipp_t *answer = client.PrinterAttributes();
    std::string text;
    for (ipp_attribute_t *attr = ippFirstAttribute(answer); attr; attr = ippNextAttribute(answer)) {
        // The separators between attribute groups have no name; they become "" here and fall out
        // at the length test.
        const std::string name = ippGetName(attr) ? ippGetName(attr) : "";
        // A suffix matches when rfind finds it exactly its own length before the end:
        // "media-default" has 13 characters and "-default" starts at 5, which is 13 - 8. For a
        // 7-character name size() - 8 would wrap to npos, the same value rfind returns for no
        // match, so the length is tested first.
        const bool setting = name.size() > 8 && (name.rfind("-default") == name.size() - 8 ||
                                                 name.rfind("-configured") == name.size() - 11);
        if (!setting)
            continue;
        // ippAttributeString cuts a longer value to fit, so two values that differ beyond the
        // buffer would compare as equal.
        char value[2048];
        ippAttributeString(attr, value, sizeof(value));
        // The closing newline lets a search for "label-gap-length-default=3\n" miss a value such
        // as 30. The lines keep the order of the answer, so comparing two results also relies on
        // the printer answering in a steady order.
        text += name + "=" + value + "\n";
    }
    ippDelete(answer);
    return text;
}

// Names of the printer attributes of an answer.
std::set<std::string> Names(ipp_t *answer) {
    std::set<std::string> names;
    // Attributes of other groups, such as the charset and language of the operation group, are
    // left out. The set drops order and repeats, so two answers compare by names alone.
    for (ipp_attribute_t *attr = ippFirstAttribute(answer); attr; attr = ippNextAttribute(answer))
        if (ippGetGroupTag(attr) == IPP_TAG_PRINTER && ippGetName(attr))
            names.insert(ippGetName(attr));
    return names;
}

// One attribute to set. The tag decides which of the two value members is sent; for integers and
// enums text must be nullptr, because Describe and the test of the taken values look at it to tell
// the kinds apart.
struct Value {
    const char *name;
    ipp_tag_t tag;
    int integer;       // for integers and enums
    const char *text;  // for keywords and text
};

// The tag is passed on as given, not derived from the name, so a row can send a value of the wrong
// type, such as the text "abc" for the integer label-gap-length-default.
void AddValue(ipp_t *request, const Value &value) {
    if (value.tag == IPP_TAG_INTEGER || value.tag == IPP_TAG_ENUM)
        ippAddInteger(request, IPP_TAG_PRINTER, value.tag, value.name, value.integer);
    else
        ippAddString(request, IPP_TAG_PRINTER, value.tag, value.name, nullptr, value.text);
}

// Chooses by text and not by tag, so an enum appears as its number, for example
// "print-quality-default=7".
std::string Describe(const Value &value) {
    return std::string(value.name) + "=" +
           (value.text ? value.text : std::to_string(value.integer));
}

// The answer to a Set-Printer-Attributes of the values (deleted by the caller).
ipp_t *SetDefaults(IppClient &admin, std::initializer_list<Value> values) {
    // All the values travel in a single request, which lets a test mix right and wrong ones and
    // see whether any of them is taken.
    ipp_t *request = admin.NewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    for (const Value &value : values)
        AddValue(request, value);
    return admin.Send(request);
}

// GoogleTest builds a new fixture object for each test, so each starts its own PrinterApp and no
// test sees the defaults another has set.
class Defaults : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on a
        // started app.
        ASSERT_TRUE(app.Running() && app.StartError().empty()) << app.StartError();
    }

    PrinterApp app;
};

TEST_F(Defaults, SetPrinterAttributesRefusesWhatThePrinterDoesNotOffer) {
    // The tests that set attributes over IPP connect through the command socket; those that read
    // over IPP or post the web form use the app's port.
    IppClient admin(app.CommandSocket(), app.PrinterUri());
    const std::string before = SettableDefaults(admin);
    // Shows that the snapshot really holds the settings and that the gap starts at 3. Were it
    // empty, the later comparisons with it could pass without proving anything.
    ASSERT_NE(before.find("label-gap-length-default=3\n"), std::string::npos) << before;
    // Several rows lie one step past a limit that the next test shows to be taken: gap 11 against
    // 10, printer darkness 101 and -1 against 100 and 0, print darkness -101 against -100.
    const Value refused[] = {
        {"label-gap-length-default", IPP_TAG_INTEGER, 11, nullptr},
        {"label-gap-length-default", IPP_TAG_INTEGER, -5, nullptr},
        {"label-gap-length-default", IPP_TAG_INTEGER, 99, nullptr},
        {"label-gap-length-default", IPP_TAG_TEXT, 0, "abc"},
        {"label-horizontal-alignment-default", IPP_TAG_KEYWORD, 0, "middle"},
        {"label-darkness-source-default", IPP_TAG_KEYWORD, 0, "sun"},
        {"printer-darkness-configured", IPP_TAG_INTEGER, 101, nullptr},
        {"printer-darkness-configured", IPP_TAG_INTEGER, -1, nullptr},
        {"print-darkness-default", IPP_TAG_INTEGER, 101, nullptr},
        {"print-darkness-default", IPP_TAG_INTEGER, -101, nullptr},
        {"print-speed-default", IPP_TAG_INTEGER, 99999, nullptr},
        {"print-speed-default", IPP_TAG_INTEGER, -2540, nullptr},
        {"print-quality-default", IPP_TAG_ENUM, 7, nullptr},
        {"orientation-requested-default", IPP_TAG_ENUM, 9, nullptr},
        {"print-content-optimize-default", IPP_TAG_KEYWORD, 0, "poster"},
        {"print-scaling-default", IPP_TAG_KEYWORD, 0, "stretch"},
        {"media-default", IPP_TAG_KEYWORD, 0, "na_letter_8.5x11in"},
        {"label-mode-configured", IPP_TAG_KEYWORD, 0, "cutter"},
    };
    for (const Value &value : refused) {
        // One value per request, so a refusal or a changed default can be traced to the row named
        // in the message.
        ipp_t *answer = SetDefaults(admin, {value});
        ASSERT_NE(answer, nullptr) << Describe(value);
        EXPECT_EQ(ippGetStatusCode(answer), IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES)
            << Describe(value) << ": " << ippErrorString(ippGetStatusCode(answer));
        // IPP_TAG_ZERO matches any value type, so it does not matter with which type the printer
        // returns the attribute; what counts is that it stands in the unsupported group.
        ipp_attribute_t *returned = ippFindAttribute(answer, value.name, IPP_TAG_ZERO);
        EXPECT_TRUE(returned && ippGetGroupTag(returned) == IPP_TAG_UNSUPPORTED_GROUP)
            << Describe(value) << " is not returned as unsupported";
        ippDelete(answer);
        EXPECT_EQ(SettableDefaults(admin), before) << Describe(value);
    }

    // One wrong value among right ones: nothing of the request is taken.
    ipp_t *answer =
        SetDefaults(admin, {{"label-gap-length-default", IPP_TAG_INTEGER, 7, nullptr},
                            {"printer-darkness-configured", IPP_TAG_INTEGER, 200, nullptr}});
    EXPECT_EQ(ippGetStatusCode(answer), IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
    ippDelete(answer);
    // The gap of 7 is a value the printer takes when it is sent without a wrong one, as the web
    // form test shows, so an unchanged snapshot means it was dropped along with the darkness of
    // 200.
    EXPECT_EQ(SettableDefaults(admin), before);
}

TEST_F(Defaults, ValuesThePrinterOffersAreTakenAndAnsweredWith) {
    IppClient admin(app.CommandSocket(), app.PrinterUri());
    // The rows run in order against one app and their values stay set. Where a name comes twice,
    // the second row must replace the first, so a default that merely stuck at one value would
    // fail.
    const Value taken[] = {
        {"label-gap-length-default", IPP_TAG_INTEGER, 0, nullptr},
        {"label-gap-length-default", IPP_TAG_INTEGER, 10, nullptr},
        {"label-horizontal-alignment-default", IPP_TAG_KEYWORD, 0, "end"},
        {"label-darkness-source-default", IPP_TAG_KEYWORD, 0, "printer"},
        {"printer-darkness-configured", IPP_TAG_INTEGER, 0, nullptr},
        {"printer-darkness-configured", IPP_TAG_INTEGER, 100, nullptr},
        {"print-darkness-default", IPP_TAG_INTEGER, -100, nullptr},
        {"print-darkness-default", IPP_TAG_INTEGER, 40, nullptr},
        {"print-speed-default", IPP_TAG_INTEGER, 5080, nullptr},
        {"print-speed-default", IPP_TAG_INTEGER, 0, nullptr},
        {"print-quality-default", IPP_TAG_ENUM, IPP_QUALITY_HIGH, nullptr},
        {"media-default", IPP_TAG_KEYWORD, 0, "om_w113h85_40x30mm"},
    };
    for (const Value &value : taken) {
        ipp_t *answer = SetDefaults(admin, {value});
        ASSERT_NE(answer, nullptr) << Describe(value);
        EXPECT_EQ(ippGetStatusCode(answer), IPP_STATUS_OK)
            << Describe(value) << ": " << cupsLastErrorString();
        ippDelete(answer);
        // The expected text must match how the answer is written out: an enum by its name, a
        // keyword as it is, another integer in decimal. The enum case comes first because its text
        // is nullptr, and it would otherwise be expected as a bare number.
        const std::string shown = value.tag == IPP_TAG_ENUM
                                      ? ippEnumString(value.name, value.integer)
                                  : value.text ? value.text
                                               : std::to_string(value.integer);
        EXPECT_EQ(admin.PrinterAttribute(value.name), shown) << Describe(value);
    }
}

TEST_F(Defaults, TheWebFormRefusesWhatThePrinterDoesNotOfferWithAMessage) {
    IppClient client(app.Port(), app.PrinterUri());
    const std::string login = std::string("root:") + kPassword;
    const std::string token = FormToken(app.Port());
    // The token goes into the session field of all the posts below, so without one they could not
    // test the values.
    ASSERT_FALSE(token.empty());
    const std::string before = SettableDefaults(client);
    const std::string gap = "Gap Length (mm) (0 to 10)";
    // Each row pairs form fields with the labels the message must name. Besides numbers out of
    // range, the gap is tried with letters, a fraction and nothing at all; the last row has two
    // wrong fields, which one message names together, separated by a comma.
    const struct {
        const char *form;
        std::string named;
    } refused[] = {
        {"label-gap-length=99", gap},
        {"label-gap-length=-5", gap},
        {"label-gap-length=11", gap},
        {"label-gap-length=abc", gap},
        {"label-gap-length=2.5", gap},
        {"label-gap-length=", gap},
        {"label-horizontal-alignment=middle", "Horizontal Alignment"},
        {"print-darkness=150", "Print Darkness"},
        {"print-darkness=dark", "Print Darkness"},
        {"print-speed=9", "Print Speed"},
        {"orientation-requested=9", "Orientation"},
        {"print-quality=best", "Print Quality"},
        {"print-darkness=150&label-gap-length=99", "Print Darkness, " + gap},
    };
    for (const auto &wrong : refused) {
        // An offered value, label-darkness-source=printer, goes along with the wrong one, and the
        // defaults must still equal the snapshot: a form is refused as a whole.
        const vexoapptest::HttpAnswer answer =
            WebRequest(app.Port(), "/jw47/printing", login,
                       "session=" + token + "&label-darkness-source=printer&" + wrong.form, true);
        // A refusal is still an ordinary page with status 200; the banner is what tells it from a
        // success.
        EXPECT_EQ(answer.status, HTTP_STATUS_OK) << wrong.form;
        const std::string banner =
            "<div class=\"banner\">Not saved: the printer does not offer "
            "the value given for " +
            wrong.named + ".</div>";
        const size_t at = answer.body.find("<div class=\"banner\">");
        // The banner is cut out up to the end of its line and compared whole, so a label too many
        // in the list fails as well as a missing one.
        EXPECT_EQ(answer.body.substr(at, answer.body.find('\n', at) - at), banner) << wrong.form;
        EXPECT_EQ(SettableDefaults(client), before) << wrong.form;
    }
    const vexoapptest::HttpAnswer saved = WebRequest(
        app.Port(), "/jw47/printing", login,
        "session=" + token + "&label-gap-length=7&label-horizontal-alignment=end&print-speed=2",
        true);
    EXPECT_NE(saved.body.find("<div class=\"banner\">Changes saved.</div>"), std::string::npos)
        << saved.body.substr(0, 2000);
    EXPECT_EQ(client.PrinterAttribute("label-gap-length-default"), "7");
    EXPECT_EQ(client.PrinterAttribute("label-horizontal-alignment-default"), "end");
    // The form takes inches per second while IPP holds hundredths of a millimetre per second: 2 x
    // 2540 = 5080.
    EXPECT_EQ(client.PrinterAttribute("print-speed-default"), "5080");
}

// The web page of the defaults shows what the printer holds, however it was
// set: each field's value is the printer's default.
TEST_F(Defaults, TheWebPageShowsThePrintersDefaults) {
    IppClient admin(app.CommandSocket(), app.PrinterUri());
    ASSERT_TRUE(admin.SetDefault("label-gap-length-default", 7));
    ASSERT_TRUE(admin.SetDefault("label-horizontal-alignment-default", "end"));
    ASSERT_TRUE(admin.SetDefault("printer-darkness-configured", 64));
    ASSERT_TRUE(admin.SetDefault("print-speed-default", 2 * 2540));
    const vexoapptest::HttpAnswer page =
        WebRequest(app.Port(), "/jw47/printing", std::string("root:") + kPassword, "", false);
    ASSERT_EQ(page.status, HTTP_STATUS_OK);
    for (const char *shown : {
             "<input type=\"number\" name=\"label-gap-length\" min=\"0\" max=\"10\" value=\"7\">",
             "<option value=\"end\" selected>End (right edge)</option>",
             "<option value=\"64\" selected>64%</option>",
             "<option value=\"2\" selected>2 inches/sec</option>",
             "name=\"orientation-requested\" value=\"3\" checked>",
             "name=\"print-color-mode\" value=\"monochrome\" checked> Dither (photographs and "
             "logos)",
             "<tr><th>Resolution:</th><td>203dpi</td></tr>",
         })
        EXPECT_NE(page.body.find(shown), std::string::npos) << shown << "\n" << page.body;
    EXPECT_EQ(page.body.find("<div class=\"banner\">"), std::string::npos);
}

// The printer's description texts are set as what they are, and the
// geo-location stays as it was unless it is given (a text that looks like a
// "geo:" URI is no geo-location).
TEST_F(Defaults, DescriptionTextsAreSetAsTheyAre) {
    IppClient admin(app.CommandSocket(), app.PrinterUri());
    ipp_t *request = admin.NewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    // The location is set alone first, so that the next request, which does not name it, has
    // something to lose.
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-geo-location", nullptr,
                 "geo:52.5,13.4");
    ipp_t *answer = admin.Send(request);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ippGetStatusCode(answer), IPP_STATUS_OK) << cupsLastErrorString();
    ippDelete(answer);

    request = admin.NewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr,
                 "Back office");
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-organization", nullptr,
                 "geo:1,2");
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-organizational-unit", nullptr,
                 "Warehouse");
    answer = admin.Send(request);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ippGetStatusCode(answer), IPP_STATUS_OK) << cupsLastErrorString();
    ippDelete(answer);

    EXPECT_EQ(admin.PrinterAttribute("printer-location"), "Back office");
    EXPECT_EQ(admin.PrinterAttribute("printer-organization"), "geo:1,2");
    EXPECT_EQ(admin.PrinterAttribute("printer-organizational-unit"), "Warehouse");
    // Still the first request's value: it was neither cleared by a request without it nor replaced
    // by the organization's "geo:1,2".
    EXPECT_EQ(admin.PrinterAttribute("printer-geo-location"), "geo:52.5,13.4");
}

// CUPS's lpadmin and its driverless printer description ask for "all" and
// media-col-database together: the answer holds every attribute "all" alone
// gives, the label settings among them, and media-col-database.
TEST_F(Defaults, AllWithOtherNamesAnswersEveryAttribute) {
    IppClient client(app.Port(), app.PrinterUri());
    // Sends the names as one multi-valued attribute. Names copies them into strings, so the answer
    // can be deleted before the set is returned.
    auto ask = [&](std::vector<const char *> names) {
        ipp_t *request = client.NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      int(names.size()), nullptr, names.data());
        ipp_t *answer = client.Send(request);
        std::set<std::string> got = Names(answer);
        ippDelete(answer);
        return got;
    };
    std::set<std::string> all = ask({"all"});
    for (const char *name :
         {"label-gap-length-default", "label-gap-length-supported",
          "label-horizontal-alignment-default", "label-darkness-source-default",
          "media-tracking-supported", "printer-darkness-configured", "printer-darkness-supported",
          "print-darkness-default", "print-darkness-supported", "print-speed-default",
          "print-speed-supported"})
        EXPECT_EQ(all.count(name), 1u) << name;
    // Must be absent here, or the insert below would change nothing and the comparison would not
    // show that naming it adds it.
    EXPECT_EQ(all.count("media-col-database"), 0u);

    std::set<std::string> expected = all;
    expected.insert("media-col-database");
    EXPECT_EQ(ask({"all", "media-col-database"}), expected);
    // printer-state is already covered by "all", so asking for it as well must neither add a name
    // nor narrow the answer to it.
    EXPECT_EQ(ask({"all", "printer-state"}), all);
}

}  // namespace
