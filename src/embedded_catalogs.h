// The message catalogs driver/po/<language>.po as the build embeds them
// (cmake/EmbedCatalogs.cmake): their text as it is in the file.
#ifndef VEXO_EMBEDDED_CATALOGS_H
#define VEXO_EMBEDDED_CATALOGS_H

struct EmbeddedCatalog {
    const char *language;  // "de", "pt_BR"
    const char *text;
};

extern const EmbeddedCatalog kEmbeddedCatalogs[];
extern const unsigned kEmbeddedCatalogCount;

#endif
