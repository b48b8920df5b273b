// The filter's messages in the job's language, from the embedded catalogs.
#include "user_messages.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "embedded_catalogs.h"

namespace {

using Messages = std::map<std::string, std::string>;

const EmbeddedCatalog *FindCatalog(const std::string &language) {
    for (unsigned i = 0; i < kEmbeddedCatalogCount; i++)
        if (language == kEmbeddedCatalogs[i].language)
            return &kEmbeddedCatalogs[i];
    return nullptr;
}

// The C string of a catalog line from its opening quote on, its escapes undone.
std::string Unquote(const char *s) {
    // Stops at the closing quote, the line's end or the text's end; no opening quote gives an
    // empty string. An escape other than \n and \t yields the character itself, so \" becomes a
    // quote.
    std::string text;
    const char *open = strchr(s, '"');
    if (!open)
        return text;
    for (const char *p = open + 1; *p && *p != '"' && *p != '\n'; p++) {
        if (*p != '\\' || !p[1]) {
            text += *p;
            continue;
        }
        p++;
        text += *p == 'n' ? '\n' : *p == 't' ? '\t' : *p;
    }
    return text;
}

// msgid and msgstr pairs of a PO text; a string may go on over "..." lines.
Messages ParseCatalog(const char *text) {
    Messages messages;
    std::string id, str;
    std::string *current = nullptr;
    // Stores the finished pair. An empty id (a PO file's header entry) or an empty translation is
    // dropped, and a repeated id keeps its last text.
    auto keep = [&] {
        if (!id.empty() && !str.empty())
            messages[id] = str;
        id.clear();
        str.clear();
    };
    for (const char *line = text; *line;) {
        const char *end = strchr(line, '\n');
        if (strncmp(line, "msgid ", 6) == 0) {
            keep();
            id = Unquote(line + 5);
            current = &id;
        } else if (strncmp(line, "msgstr ", 7) == 0) {
            str = Unquote(line + 6);
            current = &str;
        } else if (*line == '"' && current) {
            *current += Unquote(line);
        } else {
            // Any other line ends the string, so a quoted line after it is not appended to the
            // wrong text.
            current = nullptr;
        }
        if (!end)
            break;
        line = end + 1;
    }
    // The last pair has no msgid after it to trigger keep.
    keep();
    return messages;
}

// Each catalog read once, when its first message is asked for.
const Messages &CatalogMap(const std::string &language) {
    // Lives until the program ends, and a std::map does not move its entries on insertion, so
    // references and the C strings Translate returns stay valid.
    static std::map<std::string, Messages> parsed;
    auto found = parsed.find(language);
    if (found != parsed.end())
        return found->second;
    const EmbeddedCatalog *catalog = FindCatalog(language);
    // An unknown language is kept as an empty map.
    return parsed[language] = catalog ? ParseCatalog(catalog->text) : Messages();
}

}  // namespace

std::string MessageCatalog(const char *locale) {
    if (!locale)
        return "";
    // language[_territory][.codeset][@modifier]
    const std::string name(locale, strcspn(locale, ".@"));
    if (FindCatalog(name))
        return name;
    // For "de_DE.UTF-8" name is "de_DE"; without such a catalog "de" is tried. With no underscore,
    // find gives npos and the whole name is tried again.
    const std::string language = name.substr(0, name.find('_'));
    return FindCatalog(language) ? language : "";
}

// The result points into the environment, or is null when none of the three is set.
const char *MessageLocale() {
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = getenv(variable);
        if (value && *value)
            return value;
    }
    return nullptr;
}

// "%5.2f of %s, 100%%" gives "%5.2f%s": flags, width and length count as part of each conversion.
std::string FormatConversions(const char *format) {
    std::string conversions;
    for (const char *p = format; (p = strchr(p, '%')) != nullptr;) {
        // From the % to its conversion letter: flags, width, precision, length.
        const size_t length = 1 + strcspn(p + 1, "diouxXeEfFgGaAcspn%");
        if (!p[length])
            break;  // a % at the end converts nothing
        if (p[length] != '%')
            conversions.append(p, length + 1);
        // Steps past the conversion letter, so the second % of "%%" does not start a conversion.
        p += length + 1;
    }
    return conversions;
}

const char *Translate(const std::string &catalog, const char *english) {
    if (catalog.empty())
        return english;
    const Messages &messages = CatalogMap(catalog);
    auto found = messages.find(english);
    // A translation that swaps "%ld" and "%u" compares as "%u%ld" against "%ld%u" and is refused,
    // because printf would take the arguments in the wrong order.
    if (found == messages.end() ||
        FormatConversions(found->second.c_str()) != FormatConversions(english))
        return english;
    return found->second.c_str();
}

const char *UserText(const char *english) {
    return Translate(MessageCatalog(MessageLocale()), english);
}

std::vector<std::string> MessageCatalogs() {
    std::vector<std::string> languages;
    for (unsigned i = 0; i < kEmbeddedCatalogCount; i++)
        languages.push_back(kEmbeddedCatalogs[i].language);
    return languages;
}

// Copies, sorted by message id; an unknown catalog gives an empty list.
std::vector<std::pair<std::string, std::string>> CatalogMessages(const std::string &catalog) {
    const Messages &messages = CatalogMap(catalog);
    return {messages.begin(), messages.end()};
}
