// The update check and the installer download. The updater thread reads the maker's version
// document on a schedule and records what it finds in the registry; the pipe command "Update"
// reads it at once and, when a newer version is published, keeps its installer in the update
// folder. The helper never runs the installer.
//
// An installer is kept only when its MD5 matches the document's "hash" and its SHA-256 matches the
// document's "sha256", whose manifest line "<sha256>  <file name>" carries a "signature" made with
// the key in the setting UpdateSigningKey (base64 of the public key's DER form). Without a key no
// installer is kept.
#pragma once

#include <ctime>
#include <string>

class COndreth;
class WorkerThreadControl;

// The updater thread: the news at once and daily, the update check every 1202 passes or so.
void RunUpdater(COndreth& service, WorkerThreadControl& control);

// Whether a check is due by DefWhenCheckUpdate, the last check's text and the present.
bool UpdateCheckDue(uint32_t when, const std::u16string& lastCheck, time_t now);

// Reads the version document when a check is due and records the published values.
void CheckForUpdate(COndreth& service, uint32_t when, const std::u16string& lastCheck);

// "Update": the reply text, empty when a verified installer was kept.
std::u16string UpdateProgram(COndreth& service);

// The installer's file name from its link: the part after the last "/", refused (empty) unless it
// is a plain name of letters, digits, ".", "-", "_" and "+" that does not begin with ".".
std::u16string InstallerFileName(const std::u16string& link);
