// The worker that merges the page images and counts connectors report after printing into the
// print log, and expires the reports and job links that never find their entry.
#pragma once

class CDbWeb30;
class WorkerThreadControl;

// Runs until the control's stop event is set: a merge pass and an expiry pass about once a
// second.
void WatchPrintJobInfoThreadProc(CDbWeb30& web, WorkerThreadControl& control);
