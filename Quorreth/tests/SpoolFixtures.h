// Spool files for the converter's tests, made by Ghostscript itself from small PostScript
// programs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Quorreth/InterpreterRunner.h"
#include "Quorreth/SpoolFormat.h"
#include "QuorrethTestSupport.h"

inline const std::string kStandIn = VELMORA_SOURCE_DIR "/Quorreth/tests/standin-interpreter.sh";

// Two A4 pages whose marks reach 540 x 800 points: a red rectangle, then a black one.
inline const std::string kTwoPages =
    "%!PS-Adobe-3.0\n<< /PageSize [595 842] >> setpagedevice\n"
    "1 0 0 setrgbcolor 20 20 520 780 rectfill showpage\n"
    "0 setgray 100 100 440 700 rectfill showpage\n";

class SpoolFixtures {
 public:
  explicit SpoolFixtures(std::string folder) : folder_(std::move(folder)) {}

  // The PostScript program as a file, and, with a device, Ghostscript's output of it.
  std::string Make(const std::string& name, const std::string& device, const std::string& program) {
    std::string ps = folder_ + "/" + name + ".ps";
    WriteWholeFile(ps, program);
    if (device.empty()) return ps;
    std::string out = folder_ + "/" + name + "." + device;
    std::string output;
    CInterpreterRunner runner;
    int rc = runner.RunConsoleProgram(
        "/usr/bin/gs", {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=" + device, "-sOutputFile=" + out, ps},
        output, 60, nullptr);
    EXPECT_EQ(rc, 0) << output;
    return out;
  }

  // The file behind a PJL head naming the language (and the extra lines), with a PJL tail;
  // a file that has a PJL head of its own keeps it.
  std::string Wrap(const std::string& name, const std::string& file, const std::string& language,
                   const std::string& extra) {
    std::string data = ReadWholeFile(file);
    std::string uel = "\x1b%-12345X";
    std::string out = folder_ + "/" + name;
    if (data.starts_with(uel)) {
      WriteWholeFile(out, data);
      return out;
    }
    WriteWholeFile(out, uel + "@PJL JOB NAME=\"test\"\r\n" + extra + "@PJL ENTER LANGUAGE=" + language + "\r\n" + data +
                            uel + "@PJL EOJ\r\n" + uel);
    return out;
  }

  // The file without its PJL head and tail, when it has them.
  std::string Unwrap(const std::string& name, const std::string& file) {
    std::string header, body, trailer;
    if (!SplitPjlFile(file, header, body, trailer)) return file;
    std::string out = folder_ + "/" + name;
    WriteWholeFile(out, body);
    return out;
  }

 private:
  std::string folder_;
};
