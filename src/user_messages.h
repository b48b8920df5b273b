// The filter's messages to the user, in the job's language. Their English texts
// are the message ids of the catalogs that also translate the PPD's options
// (driver/po/<language>.po); the build embeds those catalogs in the library.
#ifndef VEXO_USER_MESSAGES_H
#define VEXO_USER_MESSAGES_H

#include <string>
#include <vector>

namespace usermsg {

inline constexpr char kPageIncomplete[] =
    "Page %u is incomplete: its print data ended after %u of %u lines, the rest of the label is "
    "blank.";
inline constexpr char kTooManyCopies[] =
    "%ld copies were asked for; the printer makes at most %u of each label.";
inline constexpr char kNoData[] = "The job holds no print data; nothing was printed.";
inline constexpr char kNotRaster[] =
    "The print data is not a CUPS raster stream; nothing was printed.";
inline constexpr char kNoPages[] = "The print data holds no pages; nothing was printed.";
inline constexpr char kBadFirstHeader[] =
    "The first page's header is damaged or not supported; nothing was printed.";
inline constexpr char kPageNotPrinted[] = "Page %u was not printed: %s.";
// The reasons of kPageNotPrinted.
inline constexpr char kNotConverted[] = "it could not be converted";
inline constexpr char kNotBlackAndWhite[] = "its colours are not black and white";
inline constexpr char kNotOneBit[] = "it is not one bit per pixel";
inline constexpr char kPageTooLarge[] =
    "Page %u is too large for the printer (%u lines of %u bytes); the job ends there.";
inline constexpr char kSizeOutsideRange[] =
    "Page %u was not printed: its size, %.1f x %.1f mm, is outside the custom sizes the printer "
    "takes (%u x %u mm to %u x %u mm); the job ends there.";
inline constexpr char kNotSent[] =
    "The label printer could not be sent page %u (%s); the job is incomplete.";
inline constexpr char kCancelled[] = "The job was cancelled: no further labels are printed.";

// Every message above, for the catalogs' checks.
inline constexpr const char *kAll[] = {
    kPageIncomplete, kTooManyCopies,    kNoData,       kNotRaster,        kNoPages,
    kBadFirstHeader, kPageNotPrinted,   kNotConverted, kNotBlackAndWhite, kNotOneBit,
    kPageTooLarge,   kSizeOutsideRange, kNotSent,      kCancelled};

}  // namespace usermsg

// The catalog for a locale name as POSIX writes it ("de_DE.UTF-8", "pt_BR",
// "fr"): the language with its territory, else the language alone; "" when
// none (English, also for "C" and "POSIX").
std::string MessageCatalog(const char *locale);

// The locale of the messages from the environment: LC_ALL, LC_MESSAGES, then
// LANG, the first that is set and not empty. cupsd sets LANG from the job's
// attributes-natural-language ("de_DE.UTF-8").
const char *MessageLocale();

// english in the catalog's language, or english itself: when the catalog or
// the message is missing, or the translation's conversions differ from the
// English text's (it would read its arguments wrongly).
const char *Translate(const std::string &catalog, const char *english);

// english in the language of the environment (MessageLocale()).
const char *UserText(const char *english);

// The embedded catalogs' languages, and a catalog's message ids with their texts.
std::vector<std::string> MessageCatalogs();
std::vector<std::pair<std::string, std::string>> CatalogMessages(const std::string &catalog);

// The printf conversions of a format in their order ("%u%s"), "%%" left out.
std::string FormatConversions(const char *format);

#endif
