#include "deskutil/GuidText.h"

#include <algorithm>

#include "common/Guid.h"

std::u16string NewGuidText() {
  std::u16string text = NewGuidTextDashed();
  std::erase(text, u'-');
  return text;
}
