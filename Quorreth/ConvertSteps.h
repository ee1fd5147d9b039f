// The page work of a job, one operation per step of its kind. The steps run their interpreter
// through the runner they are given; every file they make lies in the job's work folder
// (CConvertJob::MakeWorkFolder) until a finished result is moved to the out folder.
#pragma once

class CConvertJob;
class CWaitableEvent;
class IInterpreterRunner;

// What a step needs besides its job: the runner for interpreter runs, and the job's abort
// event (service stop or overrun), to hand to the runner.
struct ConvertStepContext {
  IInterpreterRunner& runner;
  const CWaitableEvent* abort;
};

class IConvertSteps {
 public:
  virtual ~IConvertSteps() = default;

  // Page count and paper size into the job's result files.
  virtual bool PreCalculate(CConvertJob& job, ConvertStepContext& context) = 0;
  // The pages rendered a bounded number at a time, each measured for the colour coverage
  // ("<name>_colorcoverage.txt", written once every page has been measured) and/or turned into
  // its page image in the out folder, then removed. False when a run failed or was cut short:
  // no coverage is written then.
  virtual bool Pages(CConvertJob& job, ConvertStepContext& context, bool coverage, bool images) = 0;
  // The grey or watermarked copy "<name>.transformed"; true on success.
  virtual bool Transform(CConvertJob& job, ConvertStepContext& context) = 0;
};

// Steps for an installation without interpreters: every step fails at once, so each job is
// answered with its failure marker instead of leaving the connector to wait out its time.
class CNoInterpreterSteps : public IConvertSteps {
 public:
  bool PreCalculate(CConvertJob&, ConvertStepContext&) override { return false; }
  bool Pages(CConvertJob&, ConvertStepContext&, bool, bool) override { return false; }
  bool Transform(CConvertJob&, ConvertStepContext&) override { return false; }
};
