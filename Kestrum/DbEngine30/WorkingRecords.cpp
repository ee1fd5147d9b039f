#include "Kestrum/DbEngine30/WorkingRecords.h"

#include <utility>

DashboardAlert::DashboardAlert(std::u16string header, std::u16string label, std::u16string label_type,
                               int32_t label_is_date, std::u16string tag_text, std::u16string type_text,
                               std::u16string text, std::u16string link_text, std::u16string link)
    : header(std::move(header)),
      label(std::move(label)),
      label_type(std::move(label_type)),
      label_is_date(label_is_date),
      tag_text(std::move(tag_text)),
      type_text(std::move(type_text)),
      text(std::move(text)),
      link_text(std::move(link_text)),
      link(std::move(link)) {}
