// Without description_texts.cpp: the texts stay as PAPPL 1.3.1 set them.
#include "mend.h"

namespace vexoapp {

void SetDescriptionTexts(pappl_client_t *, pappl_printer_t *, const std::string &) {}

}  // namespace vexoapp
