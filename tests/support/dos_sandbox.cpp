/*
 * Gives a test its own machine whose drive C: is a temporary host directory. The constructor makes
 * the directory before it calls reset, because reset writes that path into the machine
 * description. The file helpers then reach the same directory through the host file system.
 */
#include "dos_sandbox.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

namespace dostest {

DosSandbox::DosSandbox(const std::string& machine, bool real_clock) : real_clock_(real_clock) {
    char tmpl[] = "/tmp/dsbxXXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    reset(machine);
}

DosSandbox::~DosSandbox() {
    dos::capture_console(false);
    // The error_code overload reports a failed removal here instead of throwing, which in a
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void DosSandbox::reset(const std::string& machine) {
    std::string desc = std::string(real_clock_ ? "" : "clock=manual,") + "drive.C=" + dir_;
    if (!machine.empty()) desc += "," + machine;
    pc::Machine::reset(desc);
}

void DosSandbox::write_file(const std::string& leaf, const std::string& bytes) const {
    std::ofstream out(host(leaf), std::ios::binary);
    out << bytes;
}

std::string DosSandbox::read_file(const std::string& leaf) const {
    std::ifstream in(host(leaf), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool DosSandbox::exists(const std::string& leaf) const {
    struct stat sb;
    return ::stat(host(leaf).c_str(), &sb) == 0;
}

}  // namespace dostest
