// The page work of a job, one operation per step of its kind. The steps run their interpreter
// through the runner they are given, while the job holds the machine-wide converter lock.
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
  // The pages as numbered renderings in the temp folder.
  virtual bool RenderPages(CConvertJob& job, ConvertStepContext& context) = 0;
  // The colour coverage of the renderings into "<name>_colorcoverage.txt".
  virtual bool CalculateColorCoverage(CConvertJob& job, ConvertStepContext& context) = 0;
  // The renderings as page images in the out folder; the renderings are removed.
  virtual bool SavePageImages(CConvertJob& job, ConvertStepContext& context) = 0;
  // The grey or watermarked copy "<name>.transformed"; true on success.
  virtual bool Transform(CConvertJob& job, ConvertStepContext& context) = 0;
};

// Steps for an installation without interpreters: every step fails at once, so each job is
// answered with its failure marker instead of leaving the connector to wait out its time.
class CNoInterpreterSteps : public IConvertSteps {
 public:
  bool PreCalculate(CConvertJob&, ConvertStepContext&) override { return false; }
  bool RenderPages(CConvertJob&, ConvertStepContext&) override { return false; }
  bool CalculateColorCoverage(CConvertJob&, ConvertStepContext&) override { return false; }
  bool SavePageImages(CConvertJob&, ConvertStepContext&) override { return false; }
  bool Transform(CConvertJob&, ConvertStepContext&) override { return false; }
};
