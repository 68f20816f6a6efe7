// An owned C stream: closed when its owner goes away.
#pragma once

#include <cstdio>
#include <memory>

struct file_closer {
  void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;
