#include "Kestrum/DbWeb30/ApiRoutes.h"

#include "Kestrum/DbWeb30/DbWeb30.h"

#include <unordered_map>

namespace {

// Handler shapes. A handler family's file declares its members in DbWeb30.h; its rows below
// name them through one of these.
#define WITH_NONE(handler) [](CDbWeb30& w, const ApiParamMap&, std::u16string&) { return w.handler(); }
#define WITH_MAP(handler) [](CDbWeb30& w, const ApiParamMap& p, std::u16string&) { return w.handler(p); }
#define WITH_JSON(handler, json) [](CDbWeb30& w, const ApiParamMap& p, std::u16string&) { return w.handler(p, json); }
#define WITH_DOWNLOAD(handler) [](CDbWeb30& w, const ApiParamMap& p, std::u16string& d) { return w.handler(p, d); }

std::u16string TestConnection(CDbWeb30&, const ApiParamMap&, std::u16string&) {
  return u"<?xml version =\"1.0\" encoding=\"utf-8\"?>\r\n<velmo30><result>OK</result></velmo30>\r\n";
}

// A row that is not built yet names its handler and shape in its comment.
const ApiRoute kRoutes[] = {
    {u"/querynotify", WITH_MAP(QueryNotify)},
    {u"/currentuserinfo", WITH_MAP(CurrentUserInfo)},
    {u"/currentusersetpassword", WITH_MAP(CurrentUserSetPassword)},
    {u"/currentusersetsettings", WITH_MAP(CurrentUserSetSettings)},
    {u"/test_connection", TestConnection},
    {u"/queryquota", WITH_MAP(QueryQuota)},
    {u"/queryrestriction", WITH_MAP(QueryRestriction)},
    {u"/querygroupnames", WITH_MAP(QueryGroupNames)},
    {u"/queryusernames", WITH_MAP(QueryUserNames)},
    {u"/querycurrentuser", WITH_JSON(QueryCurrentUser, false)},
    {u"/querycurrentuser_json", WITH_JSON(QueryCurrentUser, true)},
    {u"/querycomputernames", WITH_MAP(QueryComputerNames)},
    {u"/queryprinternames", WITH_MAP(QueryPrinterNames)},
    {u"/queryprintservernames", WITH_MAP(QueryPrintServerNames)},
    {u"/querysearch", WITH_MAP(QuerySearch)},
    {u"/querylastvelmoraversionandnews", WITH_MAP(QueryLastVelmoraVersionAndNews)},
    {u"/queryupdateprogramnow", WITH_MAP(QueryUpdateProgramNow)},
    {u"/queryusers", WITH_MAP(QueryUsers)},
    {u"/queryusersexport", WITH_DOWNLOAD(QueryUsersExport)},
    {u"/edituser", WITH_MAP(EditUser)},
    {u"/updateuser", WITH_MAP(UpdateUser)},
    {u"/updatequota", WITH_MAP(UpdateQuota)},
    {u"/refundquotas", WITH_MAP(RefundQuotas)},
    {u"/removejobs", WITH_MAP(RemoveJobs)},
    {u"/updaterestriction", WITH_MAP(UpdateRestriction)},
    {u"/updateuseraccess", WITH_MAP(UpdateUserAccess)},
    {u"/queryuser", WITH_MAP(QueryUser)},
    {u"/queryuseraccess", WITH_MAP(QueryUserAccess)},
    {u"/queryinfo", WITH_MAP(QueryInfo)},
    {u"/queryinfo1", WITH_MAP(QueryInfo1)},
    {u"/queryevents", WITH_MAP(QueryEvents)},
    {u"/queryeventsexport", WITH_DOWNLOAD(QueryEventsExport)},
    {u"/queryeventsmax", WITH_MAP(QueryEventsMax)},
    {u"/queryeventsmaxexport", WITH_DOWNLOAD(QueryEventsMaxExport)},
    {u"/querytotalobjects", WITH_MAP(QueryTotalObjects)},
    {u"/querychart", WITH_MAP(QueryChart)},
    {u"/queryreport", WITH_MAP(QueryReport)},
    {u"/queryreportexport", WITH_DOWNLOAD(QueryReportExport)},
    {u"/queryreportlog", WITH_MAP(QueryReportLog)},
    {u"/queryuserlog", WITH_MAP(QueryUserLog)},
    {u"/queryuserlogexport", WITH_DOWNLOAD(QueryUserLogExport)},
    {u"/querylog", WITH_MAP(QueryLog)},
    {u"/querytimeline", WITH_MAP(QueryTimeline)},
    {u"/querytimeline1", WITH_MAP(QueryTimeline1)},
    {u"/querylogexport", WITH_DOWNLOAD(QueryLogExport)},
    {u"/querylogentry", WITH_MAP(QueryLogEntry)},
    {u"/queryusersnames_forcreate", WITH_MAP(QueryUsersNamesForCreate)},
    {u"/queryusersnames_forremove", WITH_MAP(QueryUsersNamesForRemove)},
    {u"/createusers", WITH_MAP(CreateUsers)},
    {u"/removeusers", WITH_MAP(RemoveUsers)},
    {u"/process", WITH_MAP(Process)},
    {u"/preprocess", WITH_MAP(Preprocess)},
    {u"/process_image", WITH_MAP(ProcessImage)},
    {u"/process_spooler", WITH_MAP(ProcessSpooler)},
    {u"/status", WITH_MAP(Status)},
    {u"/status_job", WITH_MAP(StatusJob)},
    {u"/refund_job", WITH_MAP(RefundJob)},
    {u"/queryinfo2", WITH_MAP(QueryInfo2)},
    {u"/clientinfo", WITH_MAP(ClientInfo)},
    {u"/clientinfoperiod", WITH_MAP(ClientInfoPeriod)},
    {u"/clientinfolog", WITH_MAP(ClientInfoLog)},
    {u"/clientinfoactivatepaidcard", WITH_MAP(ClientInfoActivatePaidCard)},
    {u"/connectorsettings", WITH_NONE(ConnectorSettings)},
    {u"/querypapertypes", WITH_MAP(QueryPaperTypes)},
    {u"/querypapertypesexport", WITH_DOWNLOAD(QueryPaperTypesExport)},
    {u"/updatepapertype", WITH_MAP(UpdatePaperType)},
    {u"/querypaidcards", WITH_MAP(QueryPaidCards)},
    {u"/createpaidcards", WITH_MAP(CreatePaidCards)},
    {u"/querypaidcardsexport", WITH_DOWNLOAD(QueryPaidCardsExport)},
    {u"/removepaidcards", WITH_MAP(RemovePaidCards)},
    {u"/activatepaidcard", WITH_MAP(ActivatePaidCard)},
    {u"/querysettings", WITH_JSON(QuerySettings, false)},
    {u"/querysettings_json", WITH_JSON(QuerySettings, true)},
    {u"/updatesettings", WITH_MAP(UpdateSettings)},
    {u"/querycomputers", WITH_MAP(QueryComputers)},
    {u"/editcomputer", WITH_MAP(EditComputer)},
    {u"/updatecomputer", WITH_MAP(UpdateComputer)},
    {u"/querycomputersexport", WITH_DOWNLOAD(QueryComputersExport)},
    {u"/createcomputers", WITH_MAP(CreateComputers)},
    {u"/querycomputersnames_forcreate", WITH_MAP(QueryComputersNamesForCreate)},
    {u"/removecomputers", WITH_MAP(RemoveComputers)},
    {u"/querycomputersnames_forremove", WITH_MAP(QueryComputersNamesForRemove)},
    {u"/querycomputer", WITH_MAP(QueryComputer)},
    {u"/querycomputerlog", WITH_MAP(QueryComputerLog)},
    {u"/querycomputerlogexport", WITH_DOWNLOAD(QueryComputerLogExport)},
    {u"/querygroups", WITH_MAP(QueryGroups)},
    {u"/editgroup", WITH_MAP(EditGroup)},
    {u"/updategroup", WITH_MAP(UpdateGroup)},
    {u"/querygroupsexport", WITH_DOWNLOAD(QueryGroupsExport)},
    {u"/creategroups", WITH_MAP(CreateGroups)},
    {u"/querygroupsnames_forcreate", WITH_MAP(QueryGroupsNamesForCreate)},
    {u"/removegroups", WITH_MAP(RemoveGroups)},
    {u"/querygroupsnames_forremove", WITH_MAP(QueryGroupsNamesForRemove)},
    {u"/querygroup", WITH_MAP(QueryGroup)},
    {u"/querygrouplog", WITH_MAP(QueryGroupLog)},
    {u"/querygrouplogexport", WITH_DOWNLOAD(QueryGroupLogExport)},
    {u"/queryprinters", WITH_MAP(QueryPrinters)},
    {u"/queryprintersprintinfo", WITH_MAP(QueryPrintersPrintInfo)},
    {u"/editprinter", WITH_MAP(EditPrinter)},
    {u"/updateprinter", WITH_MAP(UpdatePrinter)},
    {u"/queryprintersexport", WITH_DOWNLOAD(QueryPrintersExport)},
    {u"/createprinters", WITH_MAP(CreatePrinters)},
    {u"/createnetworkprinters", WITH_MAP(CreateNetworkPrinters)},
    {u"/queryprintersnames_forcreate", WITH_MAP(QueryPrintersNamesForCreate)},
    {u"/querynetworkprintersnames_forcreate", WITH_MAP(QueryNetworkPrintersNamesForCreate)},
    {u"/removeprinters", WITH_MAP(RemovePrinters)},
    {u"/queryprintersnames_forremove", WITH_MAP(QueryPrintersNamesForRemove)},
    {u"/queryprinter", WITH_MAP(QueryPrinter)},
    {u"/queryprinterlog", WITH_MAP(QueryPrinterLog)},
    {u"/queryprinterlogexport", WITH_DOWNLOAD(QueryPrinterLogExport)},
    {u"/querynetworkprintersnmpinfo", WITH_MAP(QueryNetworkPrinterSnmpInfo)},
    {u"/queryhighvolumeprinters", WITH_MAP(QueryHighVolumePrinters)},
    {u"/queryservers", WITH_MAP(QueryServers)},
    {u"/updateserver", WITH_MAP(UpdateServer)},
    {u"/queryserversexport", WITH_DOWNLOAD(QueryServersExport)},
    {u"/queryserver", WITH_MAP(QueryServer)},
    {u"/queryserverlog", WITH_MAP(QueryServerLog)},
    {u"/queryserverlogexport", WITH_DOWNLOAD(QueryServerLogExport)},
    {u"/querypapercosts", WITH_MAP(QueryPaperCosts)},
    {u"/querypapercostsexport", WITH_DOWNLOAD(QueryPaperCostsExport)},
    {u"/updatepapercost", WITH_MAP(UpdatePaperCost)},
    {u"/setdefaultpapercost", WITH_MAP(SetDefaultPaperCost)},
    {u"/setpapercosttozero", WITH_MAP(SetPaperCostToZero)},
    {u"/cleanlog", WITH_MAP(CleanLog)},
    {u"/testscriptcode", WITH_MAP(CheckScriptCode)},
    {u"/cleanimages", WITH_MAP(CleanImages)},
    {u"/addserverconnector", WITH_MAP(AddServerConnector)},
    {u"/querysendmailreport", WITH_MAP(QuerySendMailReport)},
    {u"/querysendmailtestnotify", WITH_MAP(QuerySendMailTestNotify)},
    {u"/querybackups", WITH_MAP(QueryBackups)},
    {u"/makebackup", WITH_MAP(MakeBackup)},
    {u"/deletebackup", WITH_MAP(DeleteBackup)},
    {u"/querybackupssize", WITH_MAP(QueryBackupsSize)},
    {u"/update_batch", WITH_MAP(UpdateBatch)},
    {u"/queryprintstation", WITH_MAP(QueryPrintStation)},
    {u"/printjob", WITH_MAP(PrintJob)},
    {u"/rejectjob", WITH_MAP(RejectJob)},
    {u"/reprintjob", WITH_MAP(ReprintJob)},
    {u"/downloadprintjob", WITH_DOWNLOAD(DownloadPrintJob)},
    {u"/push_getcert", WITH_MAP(PushGetCert)},
    {u"/push_subscription", WITH_MAP(PushSubscription)},
    {u"/push_enable", WITH_MAP(PushEnable)},
    {u"/sentestnotify", WITH_MAP(SendTestNotify)},
};

#undef WITH_NONE
#undef WITH_MAP
#undef WITH_JSON
#undef WITH_DOWNLOAD

}  // namespace

std::span<const ApiRoute> ApiRouteTable() { return kRoutes; }

ApiHandler FindApiRoute(std::u16string_view path) {
  // Literals are unique, so an exact-match index finds the same row as a walk in table order.
  static const std::unordered_map<std::u16string_view, ApiHandler> index = [] {
    std::unordered_map<std::u16string_view, ApiHandler> map;
    for (const ApiRoute& route : kRoutes) map.emplace(route.path, route.handler);
    return map;
  }();
  auto found = index.find(path);
  return found == index.end() ? nullptr : found->second;
}
