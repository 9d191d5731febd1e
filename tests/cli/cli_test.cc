// Runs the built tool as a user would and checks its exit code, both
// output streams and the output file, byte for byte.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/chunk_builder.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int exitCode = -1;
  std::string out, err;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void writeChunk(const fs::path& path, const std::vector<uint8_t>& bytes) {
  writeFile(path, std::string(bytes.begin(), bytes.end()));
}

class Cli : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests running at the same time out of each other's
    // directory.
    dir_ = fs::temp_directory_path() /
           ("unchunk_cli_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have left files here.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The tool with these arguments, run in the test's own directory.
  Outcome run(const std::vector<std::string>& args) {
    // Output goes to files rather than pipes, so the parent can wait for the child before reading
    // without a full pipe blocking it.
    fs::path out = dir_ / "..stdout", err = dir_ / "..stderr";
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> argv;
      std::string binary = UNCHUNK_BINARY;
      argv.push_back(binary.data());
      // execv takes writable char pointers. The copies are complete before any pointer into them
      // is taken.
      std::vector<std::string> copies = args;
      for (std::string& a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      // Reached only when execv fails. _exit ends the child without running the test process's
      // exit handlers or flushing its inherited buffers a second time.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome r;
    // A child ended by a signal gives -1, which no real exit code (0 to 255) can equal.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(out);
    r.err = readFile(err);
    // Removed so that files() lists just what the test and the tool wrote.
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    // Directory order is unspecified, and callers compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(Cli, NoArgumentPrintsTheUsage) {
  Outcome r = run({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Please provide a compiled lua script as argument.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(files().empty());
}

TEST_F(Cli, ExtraArgumentsEndSilently) {
  writeChunk(dir_ / "a.out", chunkBytes(prototype("END")));
  Outcome r = run({"a.out", "b.out"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The chunk itself is valid, so the absence of a.out.lua comes from the extra argument alone.
  EXPECT_EQ(files(), std::vector<std::string>{"a.out"});
}

TEST_F(Cli, RejectedInputsWriteOneLineAndNoFile) {
  std::vector<uint8_t> good = chunkBytes(prototype("END"));
  std::vector<uint8_t> signature = good, version = good, doubles = good;
  signature[1] = 'X';
  version[4] = 0x50;
  doubles[12] = 8;
  // The good chunk ends in a four-byte instruction count of 1 and the four bytes of END. Cutting
  // two bytes leaves the count whole but only half of the instruction it announces; the expected
  // offset, size - 8, is where that count starts.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 2);
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    int exitCode;
    std::string out;
  };
  const Case cases[] = {
      {"signature", signature, 1, "Header mismatch! '.Lua@' not found\n"},
      {"version", version, 1, "Header mismatch! '.Lua@' not found\n"},
      {"doubles", doubles, 2, "Architecture mismatch! (32 bit <-> 64 bit)\n"},
      {"truncated", truncated, 3,
       "Malformed chunk: a count of 1 instructions runs past the end at byte offset " +
           std::to_string(good.size() - 8) + "\n"},
      {"empty", {}, 3,
       "No chunk to read in empty: the file is missing, unreadable, empty or too large\n"},
  };
  for (const Case& c : cases) {
    writeChunk(dir_ / c.name, c.bytes);
    Outcome r = run({c.name});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_FALSE(fs::exists(dir_ / (c.name + ".lua"))) << c.name;
  }
}

TEST_F(Cli, AMissingFileIsNamed) {
  Outcome r = run({"missing.out"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out,
            "No chunk to read in missing.out: the file is missing, unreadable, empty or too large\n");
  EXPECT_TRUE(files().empty());
}

TEST_F(Cli, TheOutputFileIsCreatedOrReplaced) {
  writeChunk(dir_ / "prog.out", chunkBytes(prototype("END")));
  // A chunk of END alone gives empty text, so any remainder of the old contents would show.
  writeFile(dir_ / "prog.out.lua", "old text that must go");
  Outcome r = run({"prog.out"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(dir_ / "prog.out.lua"), "");
}

TEST_F(Cli, BothOutputsHoldTheTextVerbatim) {
  writeChunk(dir_ / "dir.out",
             chunkBytes(prototype("PUSHSTRING 0; SETGLOBAL 1", {"100% %s %d\n", "x"})));
  Outcome r = run({"dir.out"});
  // The percent signs would be altered if the text were used as a printf format. The newline in
  // the constant comes back as a backslash and an n.
  const std::string text = "x = \"100% %s %d\\n\"\n";
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, text);
  EXPECT_EQ(readFile(dir_ / "dir.out.lua"), text);
}

TEST_F(Cli, CodeThatCannotBeDecodedWritesNoText) {
  // PUSHINT at pc 0 and SETGLOBAL at pc 1 make x = 1 and leave the stack empty, so ADD at pc 2
  // fails. The statement already decoded must not be printed.
  writeChunk(dir_ / "bad.out", chunkBytes(prototype("PUSHINT 1; SETGLOBAL 0; ADD", {"x"})));
  Outcome r = run({"bad.out"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "Cannot decode ADD at pc 2 in main function: the value stack is empty\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(dir_ / "bad.out.lua"));
}

TEST_F(Cli, AnOpcodeWithoutHandlerIsReportedOnStandardOutputOnly) {
  FunctionPrototype p = prototype("PUSHINT 1; SETGLOBAL 0", {"x"});
  // Added as a raw word because encode() accepts only opcodes 0 to 48. The word 50 has its opcode
  // in the low six bits and an argument of 0.
  p.code.push_back(50);
  writeChunk(dir_ / "x.lua", chunkBytes(p));
  Outcome r = run({"x.lua"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "DEBUG: No action for 50 () in table\nx = 1\n");
  // The suffix is appended even to a name ending in .lua, and the DEBUG line stays out of the
  // file.
  EXPECT_EQ(readFile(dir_ / "x.lua.lua"), "x = 1\n");
}

TEST_F(Cli, AnOutputThatCannotBeWrittenIsReported) {
  writeChunk(dir_ / "prog.out", chunkBytes(prototype("END")));
  // A directory at the output path makes opening it for writing fail whatever the user's
  // permissions.
  fs::create_directory(dir_ / "prog.out.lua");
  Outcome r = run({"prog.out"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.out, "Cannot write prog.out.lua: Is a directory\n");
}

TEST_F(Cli, TheExampleChunkLoads) {
  fs::copy_file(fs::path(UNCHUNK_EXAMPLES) / "hello.out", dir_ / "hello.out");
  Outcome r = run({"hello.out"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(dir_ / "hello.out.lua"));
}

}  // namespace
