/*
 * Rewrites in place the string values of an IPP request or a web form that hold a control
 * character or are too long for their type. A request is walked attribute by attribute, going down
 * into collections, while a form is a flat list whose fields all get the limit of a text. Values
 * are tested before they are replaced, so one already in order is left untouched.
 */
#include "client_texts.h"

#include <cstring>

namespace vexoapp {

namespace {

bool IsText(ipp_tag_t type) {
    return type == IPP_TAG_TEXT || type == IPP_TAG_TEXTLANG || type == IPP_TAG_NAME ||
           type == IPP_TAG_NAMELANG;
}

bool IsString(ipp_tag_t type) {
    // The IPP tags from keyword to MIME type are consecutive and take in URI, URI scheme, charset
    // and language.
    return IsText(type) || (type >= IPP_TAG_KEYWORD && type <= IPP_TAG_MIMETYPE);
}

// Where a cut at limit bytes leaves whole characters: not inside one.
size_t WholeCharacters(const char *text, size_t limit) {
    // A byte 10xxxxxx continues a character, so text[limit], the first byte cut off, must not be
    // one. With a limit of 255 and a two-byte character at 254 and 255, the cut moves back to 254.
    // The text must have at least limit bytes.
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80)
        limit--;
    return limit;
}

bool IsControl(char c) {
    // Without the cast, a signed char would make UTF-8 bytes above 0x7F negative and count them as
    // controls.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// Whether the value is more than one line or longer than the limit.
bool NeedsCleaning(const char *value, size_t limit) {
    const size_t length = strlen(value);
    if (length > limit)
        return true;
    for (size_t i = 0; i < length; i++)
        if (IsControl(value[i]))
            return true;
    return false;
}

std::string Cleaned(const char *value, ipp_tag_t type) {
    const size_t limit = ValueLimit(type);
    if (!IsText(type) && strlen(value) > limit)
        return "";
    return OneLine(value, limit);
}

void CleanAttribute(ipp_t *ipp, ipp_attribute_t *attr);

void CleanCollection(ipp_t *collection) {
    for (ipp_attribute_t *attr = ippFirstAttribute(collection); attr;
         attr = ippNextAttribute(collection))
        CleanAttribute(collection, attr);
}

void CleanAttribute(ipp_t *ipp, ipp_attribute_t *attr) {
    const ipp_tag_t type = ippGetValueTag(attr);
    const int count = ippGetCount(attr);
    if (type == IPP_TAG_BEGIN_COLLECTION) {
        for (int i = 0; i < count; i++)
            CleanCollection(ippGetCollection(attr, i));
        return;
    }
    if (!IsString(type))
        return;
    for (int i = 0; i < count; i++) {
        const char *value = ippGetString(attr, i, nullptr);
        // ippSetString may move the attribute, so it gets the address of attr, and the loop goes
        // on with what is stored there.
        if (value && NeedsCleaning(value, ValueLimit(type)))
            ippSetString(ipp, &attr, i, Cleaned(value, type).c_str());
    }
}

}  // namespace

size_t ValueLimit(ipp_tag_t type) {
    switch (type) {
        case IPP_TAG_TEXT:
        case IPP_TAG_TEXTLANG:
        case IPP_TAG_URI:
            return 1023;
        case IPP_TAG_CHARSET:
        case IPP_TAG_LANGUAGE:
        case IPP_TAG_URISCHEME:
            return 63;
        default:
            return 255;
    }
}

std::string OneLine(const char *text, size_t limit) {
    const size_t length = strlen(text);
    std::string line(text, length > limit ? WholeCharacters(text, limit) : length);
    for (char &c : line)
        if (IsControl(c))
            c = ' ';
    return line;
}

void KeepTextsInTheirValues(ipp_t *request) {
    CleanCollection(request);
}

void KeepTextsInTheirValues(int count, cups_option_t **form) {
    for (int i = 0; i < count; i++) {
        cups_option_t &field = (*form)[i];
        if (NeedsCleaning(field.value, ValueLimit(IPP_TAG_TEXT)))
            cupsAddOption(field.name, OneLine(field.value, ValueLimit(IPP_TAG_TEXT)).c_str(), count,
                          form);  // replaces the value in place
    }
}

}  // namespace vexoapp
