#pragma once
// Small helpers shared by the shell's display-free tests.

#include <brotli/encode.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_lib/assets.hpp"
#include "../test_files.hpp"

namespace shell_test {

// A bundle built in memory: path -> content, compressed as the build does.
class MemoryBundle {
public:
    MemoryBundle(std::initializer_list<std::pair<std::string, std::string>> files) {
        for (const auto& [path, content] : files) {
            paths_.push_back(path);
            std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(content.size()) + 16);
            size_t size = packed.size();
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                  reinterpret_cast<const uint8_t*>(content.data()), &size, packed.data());
            packed.resize(size);
            data_.push_back(std::move(packed));
            sizes_.push_back(content.size());
        }
        rebuild();
    }
    MemoryBundle(const MemoryBundle&) = delete;
    MemoryBundle& operator=(const MemoryBundle&) = delete;

    // Damages the stored bytes of one file.
    void corrupt(size_t index) {
        data_[index].assign(data_[index].size(), 0xff);
        rebuild();
    }
    const assets::Bundle& bundle() const { return bundle_; }

private:
    void rebuild() {
        std::vector<assets::Asset> list;
        for (size_t i = 0; i < paths_.size(); ++i) list.push_back({paths_[i], data_[i], sizes_[i]});
        bundle_ = assets::Bundle(std::move(list));
    }
    std::deque<std::string> paths_;
    std::deque<std::vector<uint8_t>> data_;
    std::vector<uint64_t> sizes_;
    assets::Bundle bundle_;
};

// The page every shell needs: an entry file.
inline MemoryBundle minimal_page() { return MemoryBundle{{"/index.html", "<!doctype html><title>t</title>"}}; }

}  // namespace shell_test
