// Windows: the download is a setup program (NSIS) or an installer package (MSI) that
// replaces the installed files and starts the program again when it is done, so this
// process starts it and ends. Both run in passive mode: progress only, no questions.
#include "install.h"

// clang-format off
#include <windows.h>  // before the other Windows headers, which rely on it
#include <shellapi.h>
// clang-format on

#include <array>
#include <random>
#include <string>

namespace tessivo::host::update {
namespace {

std::wstring quoted(const std::wstring& s) {
  return L"\"" + s + L"\"";
}

Result<Installed> start(const std::wstring& program, const std::wstring& arguments) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = program.c_str();
  info.lpParameters = arguments.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info))
    return fail("the installer could not be started (error " + std::to_string(GetLastError()) +
                ")");
  return Installed{true};
}

}  // namespace

Result<std::filesystem::path> createDownloadFile(const std::filesystem::path&, InstallerKind kind) {
  std::array<wchar_t, MAX_PATH + 1> temp{};
  const DWORD length = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  if (length == 0 || length > temp.size()) return fail("there is no temporary folder");
  std::random_device random;
  const auto name = L"VelmoraQuessaTessivo-update-" + std::to_wstring(random()) +
                    (kind == InstallerKind::kMsi ? L".msi" : L".exe");
  const std::filesystem::path path = std::filesystem::path(temp.data()) / name;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("cannot create the update's temporary file");
  CloseHandle(file);
  return path;
}

Result<Installed> runInstaller(const std::filesystem::path& download, const std::filesystem::path&,
                               InstallerKind kind) {
  if (kind == InstallerKind::kMsi) {
    // Always the system's own msiexec, never one found on the search path.
    std::array<wchar_t, MAX_PATH + 1> system{};
    const UINT length = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
    if (length == 0 || length > system.size()) return fail("the System32 folder is not known");
    const auto msiexec = (std::filesystem::path(system.data()) / L"msiexec.exe").wstring();
    return start(msiexec,
                 L"/i " + quoted(download.wstring()) + L" /passive /norestart AUTOLAUNCHAPP=True");
  }
  if (kind == InstallerKind::kNsis)
    // Our setup program's switches: /P passive, /R start the program again when done.
    return start(download.wstring(), L"/P /R");
  return fail("this platform installs setup programs and installer packages only");
}

}  // namespace tessivo::host::update
