#include "common/Md5.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// A private temporary folder, removed with its files.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/velmora-md5-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    for (const auto& f : files_) ::unlink(f.c_str());
    ::rmdir(path_.c_str());
  }
  std::string Write(const std::string& name, const std::string& content) {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    files_.push_back(p);
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

}  // namespace

TEST(Md5Test, DigestStringAndPasswordAgreeInDifferentCase) {
  cMD5 md5;
  EXPECT_EQ(md5.DigestString("password"), "5F4DCC3B5AA765D61D8327DEB882CF99");
  EXPECT_EQ(PasswordMd5Hex(u"password"), u"5f4dcc3b5aa765d61d8327deb882cf99");
  EXPECT_EQ(Md5HexOfAnsi("password"), "5f4dcc3b5aa765d61d8327deb882cf99");
  // The same object digests again from a fresh state.
  EXPECT_EQ(md5.DigestString(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(md5.DigestString(nullptr), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(md5.DigestString("The quick brown fox jumps over the lazy dog"), "9E107D9D372BB6826BD81D3542A419D6");
}

TEST(Md5Test, PasswordHashUsesTheAnsiBytes) {
  EXPECT_EQ(PasswordMd5Hex(u""), u"d41d8cd98f00b204e9800998ecf8427e");
  // "é" hashes as the single Windows-1252 byte E9, not as UTF-8.
  std::string ansi = Md5HexOfAnsi("caf\xE9");
  EXPECT_EQ(PasswordMd5Hex(u"caf\u00E9"), std::u16string(ansi.begin(), ansi.end()));
  EXPECT_NE(ansi, Md5HexOfAnsi("caf\xC3\xA9"));
  // Characters outside the code page become "?" first, so these hash alike.
  EXPECT_EQ(PasswordMd5Hex(u"\u4E2D"), PasswordMd5Hex(u"\u6587"));
  EXPECT_EQ(PasswordMd5Hex(u"\u4E2D"), PasswordMd5Hex(u"?"));
  // The whole password counts: neither a NUL nor the length cuts it.
  EXPECT_NE(PasswordMd5Hex(std::u16string(u"abc\0def", 7)), PasswordMd5Hex(u"abc"));
  std::u16string longA(3000, u'a'), longB = longA;
  longB.back() = u'b';
  EXPECT_NE(PasswordMd5Hex(longA), PasswordMd5Hex(longB));
}

TEST(Md5Test, DigestTextEqualsIsExact) {
  EXPECT_TRUE(DigestTextEquals(u"5f4dcc3b", u"5f4dcc3b"));
  EXPECT_FALSE(DigestTextEquals(u"5f4dcc3b", u"5F4DCC3B"));  // the case is part of the form
  EXPECT_FALSE(DigestTextEquals(u"5f4dcc3b", u"5f4dcc3"));
  EXPECT_FALSE(DigestTextEquals(u"", u"d41d8cd98f00b204e9800998ecf8427e"));
  EXPECT_TRUE(DigestTextEquals(u"", u""));
}

TEST(Md5Test, DigestFile) {
  TempDir dir;
  cMD5 md5;
  EXPECT_EQ(md5.DigestFile(dir.Write("empty", "").c_str()), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(md5.DigestFile(dir.Write("abc", "abc").c_str()), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(md5.DigestFile((dir.path() + "/missing").c_str()), "");
  EXPECT_EQ(md5.DigestFile(dir.path().c_str()), "");  // a folder cannot be read
  // Larger than the read buffer: the chunks add up to the digest of the whole.
  std::string big(2500000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  std::string bigPath = dir.Write("big", big);
  Md5Context context;
  context.Update(big.data(), big.size());
  auto digest = context.Final();
  std::string hex;
  for (uint8_t b : digest) {
    const char* d = "0123456789ABCDEF";
    hex += d[b >> 4];
    hex += d[b & 15];
  }
  EXPECT_EQ(md5.DigestFile(bigPath.c_str()), hex);
  // Final starts afresh.
  context.Update("abc", 3);
  EXPECT_EQ(context.Final()[0], 0x90);
}
