#include "Ondreth/NewsDownload.h"

#include "Ondreth/HelperRegistry.h"
#include "Ondreth/HttpsDownload.h"
#include "Ondreth/Ondreth.h"
#include "platform/text/CharsetConvert.h"

namespace {

const char kNewsUrl[] = "https://www.brannoch.com/velmora/news.xml";
constexpr size_t kMaxNewsBytes = 16384;

}  // namespace

const char16_t kDefaultNewsText[] =
    u"<Infos><Info date='today' link='https://www.brannoch.com/'>Welcome to Velmora from www.brannoch.com</Info>"
    u"<Info date='today' link='https://www.brannoch.com/velmora/videos'>Video library. View how to quickly and "
    u"easily use Velmora</Info><Info date='today' link='https://www.brannoch.com/velmora/faq'>Velmora questions and "
    u"answers </Info></Infos>";

void DownloadNews(COndreth& service) {
  const UpdateSources& sources = service.Options().updates;
  HttpsLimits limits{kMaxNewsBytes, sources.documentDeadline, sources.caFile, &service.updater.stopEvent};
  HttpsResult result = HttpsFetch(DocumentUrl(sources.newsUrl, u"NewsDocumentUrl", kNewsUrl), limits);
  std::u16string news = kDefaultNewsText;
  if (result.stage == HttpsResult::kOk) {
    size_t end = result.body.find('\0');
    if (end == std::string::npos) end = result.body.size();
    news = AnsiToWide(result.body.data(), static_cast<int>(end));
  }
  WriteTextToAllKeys(u"LastNews", news);
}
