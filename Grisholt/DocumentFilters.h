// A job's document made into what the queue's filters print before the converter counts it.
// The converter reads PDF and PostScript; CUPS takes text, images and more, lays pages out
// (page-set, number-up, page-ranges) and sizes them by the queue's driver. Running CUPS's own
// filters (cupsfilter, with the queue's PPD and the job's options) up to the PDF every driver of
// the queue starts from gives the pages as the device gets them.
#pragma once

#include <functional>
#include <string>

#include "platform/spooler/Spooler.h"

// Whether the document must pass the filters to be counted as it prints: every format but PDF
// and PostScript (which the converter counts as they come, cut to page-ranges), and those too
// when the job lays pages out (page-set, number-up). Raw data and a queue without a PPD pass no
// filter: they are counted as they are.
bool NeedsFilters(const std::string& format, const JobFilterSetup& setup);

// Runs the filters from the document (of that MIME type) to "application/vnd.cups-pdf" with
// the queue's PPD and the job's options: the PDF in the private temporary folder (prefix "PRE"),
// or "" when they fail, run longer than limitSeconds or stop says so.
std::u16string FilterToPdf(const std::u16string& document, const std::string& format, const JobFilterSetup& setup,
                           const std::function<bool()>& stop = {}, int limitSeconds = 300);
