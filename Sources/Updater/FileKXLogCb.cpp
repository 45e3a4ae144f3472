#include "Sources/Updater/FileKXLogCb.h"

#include <cstdio>
#include <iostream>

int FileKXLogCb::g_cpt = 0;
FileKXLogCb* g_KXLogCb = nullptr;

FileKXLogCb::FileKXLogCb(const std::string& path, bool debug) : _path(path), _debug(debug) {
  open();
}

FileKXLogCb::~FileKXLogCb() {
  _stream.flush();
  if (_stream.is_open()) {
    _stream.close();
  }
}

void FileKXLogCb::open() {
  // "ate" puts the write position at the end so that the size is known;
  // "app" makes every write append, as the C library's mode "a" does.
  _stream.open(_path, std::ios::out | std::ios::app | std::ios::ate);
  if (_stream.is_open()) {
    _stream.clear();
    const std::streamoff end = _stream.tellp();
    _size = end < 0 ? 0 : static_cast<long long>(end);
  } else {
    _stream.setstate(std::ios::failbit);
    _size = -1;
  }
}

const std::string& FileKXLogCb::timestamp() {
  const std::time_t now = std::time(nullptr);
  if (now != _stampSecond) {
    std::tm local{};
    char text[100];
    localtime_r(&now, &local);
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    _stamp.assign(text, length);
    _stampSecond = now;
  }
  return _stamp;
}

void FileKXLogCb::log(unsigned int /*pid*/, unsigned long long /*threadId*/, const char* module,
                      const char* level, const char* /*file*/, int /*line*/,
                      const char* /*function*/, const char* message) {
  std::string& line = _line;  // reused: no allocation per record once grown
  line.clear();
  line += '[';
  line += timestamp();
  line += "] - ";
  line += module;
  line += ':';
  line += level;
  line += " - ";
  line += message;

  if (_size + static_cast<long long>(line.size()) > kMaxFileSize) {
    rollLogFiles();
  }
  line += '\n';
  _stream.write(line.data(), static_cast<std::streamsize>(line.size()));
  _stream.flush();
  _size = _stream.good() ? _size + static_cast<long long>(line.size()) : -1;

  if (_debug) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  if (++g_cpt % 100 == 0) {
    _stream.flush();
  }
}

void FileKXLogCb::rollLogFiles() {
  _stream.flush();
  if (_stream.is_open()) {
    _stream.close();
  } else {
    _stream.setstate(std::ios::failbit);
  }
  // "agent_upd.log" -> "agent_upd.bak"; a path shorter than four characters
  // keeps them all.
  const std::string backup =
      (_path.size() < 4 ? _path : _path.substr(0, _path.size() - 4)) + ".bak";
  std::rename(_path.c_str(), backup.c_str());  // on failure the old file is reopened
  if (_stream.is_open()) {
    _stream.setstate(std::ios::failbit);
    _size = -1;
    return;
  }
  open();
}
