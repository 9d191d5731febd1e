// benchmark [OUT_DIR]: writes chunks of about 1, 4 and 16 MB (long data
// tables, thousands of functions, deep nesting, a long elseif chain),
// decompiles each with the built tool in a child process and reports time
// (processor time, user and system, the best of five runs) and peak memory
// per megabyte of input.
// With LUAC set to a Lua 4.0 compiler for this chunk format it also times
// `luac -p -l` listing the same chunk, side by side, and the ratio.

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/chunk_builder.h"

namespace {

// t = {0, 1.5, "item", ...; name = "...", ...}: list items in groups of
// 64, then keyed fields, as the compiler writes a data table.
std::string dataStatement(int k) {
  std::string code = "CREATETABLE 200";
  for (int group = 0; group < 3; ++group) {
    for (int i = 0; i < 64; ++i)
      code += i % 3 == 0 ? "; PUSHINT " + std::to_string(k + i) : i % 3 == 1 ? "; PUSHNUM 0" : "; PUSHSTRING 1";
    code += "; SETLIST " + std::to_string(group) + " 64";
  }
  for (int i = 0; i < 8; ++i) code += "; PUSHSTRING 2; PUSHSTRING 1; PUSHSTRING 3; PUSHINT 7; SETMAP 2";
  return code + "; SETGLOBAL 0; ";
}

// t = {0, 1, 2, ...}: one list of the given number of items, long past
// what a constructor reserves for at its start.
std::string longList(int items) {
  std::string code = "CREATETABLE " + std::to_string(items);
  for (int i = 0; i < items; ++i) {
    code += "; PUSHINT " + std::to_string(i % 1000);
    if (i % 64 == 63 || i + 1 == items) code += "; SETLIST " + std::to_string(i / 64) + " " + std::to_string(i % 64 + 1);
  }
  return code + "; SETGLOBAL 0; ";
}

// function(a, b) if a < b then return a + b else local c = a * b
// for i = 1, 10 do c = c + i end return c end end
FunctionPrototype smallFunction() {
  FunctionPrototype f = prototype(
      "GETLOCAL 0; GETLOCAL 1; JMPGE 5; GETLOCAL 0; GETLOCAL 1; ADD; RETURN 2; JMP 15;"
      "GETLOCAL 0; GETLOCAL 1; MULT; PUSHINT 1; PUSHINT 10; PUSHINT 1; FORPREP 5;"
      "GETLOCAL 2; GETLOCAL 3; ADD; SETLOCAL 2; FORLOOP -5; GETLOCAL 2; RETURN 3; POP 1; END");
  f.numParams = 2;
  return f;
}

// 40 numeric for loops, each inside the one before, around a call.
std::string deepNesting(int depth) {
  std::string code;
  auto loopPc = [&](int i) { return 4 * depth + 2 + (depth - 1 - i); };
  for (int i = 0; i < depth; ++i)
    code += "PUSHINT 1; PUSHINT 2; PUSHINT 1; FORPREP " + std::to_string(loopPc(i) - (4 * i + 3)) + "; ";
  code += "GETGLOBAL 4; CALL " + std::to_string(3 * depth) + " 0; ";
  for (int i = depth; i-- > 0;) code += "FORLOOP " + std::to_string(4 * i + 4 - loopPc(i) - 1) + "; ";
  return code;
}

// while x do if x == 0 then y = 0 elseif x == 1 then y = 1 ... end end:
// the JMP of every branch goes on through the loop's JMP back.
FunctionPrototype elseifChainInLoop(int branches) {
  int end = 2 + 6 * branches;
  std::string code = "GETGLOBAL 0; JMPF " + std::to_string(end - 2) + "; ";
  for (int i = 0; i < branches; ++i) {
    int base = 2 + 6 * i;
    std::string k = std::to_string(i % 1000);
    int test = i + 1 < branches ? 3 : -(base + 3);
    code += "GETGLOBAL 0; PUSHINT " + k + "; JMPNE " + std::to_string(test) + "; PUSHINT " + k +
            "; SETGLOBAL 1; JMP " + std::to_string(-(base + 6)) + "; ";
  }
  return prototype(code + "END", {"x", "y"});
}

std::vector<uint8_t> makeChunk(size_t targetBytes) {
  FunctionPrototype main = prototype(deepNesting(40), {"t", "item", "name", "count", "f"}, {1.5f});
  // An eighth of the chunk is one long list, four bytes an item.
  std::string code = longList(static_cast<int>(targetBytes / 8 / 4));
  std::vector<uint8_t> one = chunkBytes(smallFunction());
  size_t perFunction = one.size();
  size_t perData = 4 * (3 * 65 + 8 * 5 + 2);
  size_t size = targetBytes / 8;
  // So is one function's elseif chain, 24 bytes a branch.
  code += "CLOSURE 0 0; SETGLOBAL 4; ";
  main.nestedPrototypes.push_back(elseifChainInLoop(static_cast<int>(targetBytes / 8 / 24)));
  size += targetBytes / 8;
  for (int k = 0; size < targetBytes; ++k) {
    if (k % 2 == 0) {
      code += dataStatement(k);
      size += perData;
    } else {
      code += "CLOSURE " + std::to_string(main.nestedPrototypes.size()) + " 0; SETGLOBAL 4; ";
      main.nestedPrototypes.push_back(smallFunction());
      size += perFunction + 8;
    }
  }
  std::vector<uint32_t> rest = assemble(code + "END");
  main.code.insert(main.code.end(), rest.begin(), rest.end());
  return chunkBytes(main);
}

struct Measure {
  double seconds = 0;     // wall clock
  double cpuSeconds = 0;  // user and system time of the child
  long peakKb = 0;
  int status = -1;
};

Measure runQuiet(std::vector<std::string> args) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  m.peakKb = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

// The best of a few runs: what the machine's other work added is noise.
Measure bestOf(const std::vector<std::string>& args, int runs) {
  Measure best = runQuiet(args);
  for (int i = 1; i < runs; ++i) {
    Measure m = runQuiet(args);
    if (m.status != best.status) return m.status != 0 ? m : best;
    if (m.cpuSeconds < best.cpuSeconds) best = m;
  }
  return best;
}

const int kRuns = 5;

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  std::string tool = UNCHUNK_BINARY;
  const char* luac = std::getenv("LUAC");
  std::printf("%-5s %9s %7s %7s %7s %8s %7s", "size", "bytes", "cpu s", "s/MB", "wall s",
              "peak MB", "MB/MB");
  if (luac) std::printf(" %10s %6s", "luac -l s", "ratio");
  std::printf("\n");
  for (int megabytes : {1, 4, 16}) {
    std::vector<uint8_t> bytes = makeChunk(size_t(megabytes) << 20);
    std::string path = dir + "/bench_" + std::to_string(megabytes) + "mb.out";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    Measure m = bestOf({tool, path}, kRuns);
    double mb = double(bytes.size()) / (1 << 20);
    double peakMb = static_cast<double>(m.peakKb) / 1024.0;
    std::printf("%-5s %9zu %7.3f %7.3f %7.3f %8.1f %7.1f", (std::to_string(megabytes) + "MB").c_str(),
                bytes.size(), m.cpuSeconds, m.cpuSeconds / mb, m.seconds, peakMb, peakMb / mb);
    if (luac) {
      Measure l = bestOf({luac, "-p", "-l", path}, kRuns);
      std::printf(" %10.3f %6.2f", l.cpuSeconds, m.cpuSeconds / l.cpuSeconds);
    }
    std::printf("%s\n", m.status == 0 ? "" : "  (the tool failed)");
    std::remove((path + ".lua").c_str());
  }
  return 0;
}
