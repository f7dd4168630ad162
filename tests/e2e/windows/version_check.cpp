// Reads the resources of a Windows executable the way Windows itself does
// (GetFileVersionInfoW, VerQueryValueW, the icon group directory) and
// prints them one per line, for the resources test to compare. It carries
// orvalen.exe's own resources, so it also prints what the manifest makes of
// a process: the Windows version it is shown and the common controls it gets.
//   version_check PATH-TO-EXE
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

constexpr WORD kIconGroupId = 101;

#pragma pack(push, 2)
struct IconGroupEntry {  // GRPICONDIRENTRY
  BYTE width;            // 0 means 256
  BYTE height;
  BYTE colorCount;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  DWORD bytesInRes;
  WORD id;
};
struct IconGroupHeader {  // GRPICONDIR without its entries
  WORD reserved;
  WORD type;
  WORD count;
};
#pragma pack(pop)

void PrintString(const void* block, const wchar_t* name) {
  wchar_t query[128];
  std::swprintf(query, 128, L"\\StringFileInfo\\040904B0\\%ls", name);
  wchar_t* value = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block, query, reinterpret_cast<void**>(&value), &length) && length > 0) {
    std::printf("%ls: %ls\n", name, value);
  } else {
    std::printf("%ls: (none)\n", name);
  }
}

void PrintVersionNumber(const char* label, DWORD high, DWORD low) {
  std::printf("%s: %u.%u.%u.%u\n", label, static_cast<unsigned>(HIWORD(high)),
              static_cast<unsigned>(LOWORD(high)), static_cast<unsigned>(HIWORD(low)),
              static_cast<unsigned>(LOWORD(low)));
}

int PrintVersion(const wchar_t* path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return 1;
  void* block = std::malloc(size);
  if (block == nullptr || !GetFileVersionInfoW(path, 0, size, block)) return 1;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block, L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return 1;
  }
  PrintVersionNumber("file version", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  PrintVersionNumber("product version", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  PrintString(block, L"FileDescription");
  PrintString(block, L"FileVersion");
  PrintString(block, L"ProductVersion");
  std::free(block);
  return 0;
}

int PrintIcons(const wchar_t* path) {
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return 1;
  HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(kIconGroupId), RT_GROUP_ICON);
  HGLOBAL loaded = group != nullptr ? LoadResource(module, group) : nullptr;
  const auto* header = static_cast<const IconGroupHeader*>(LockResource(loaded));
  if (header == nullptr) return 1;
  const auto* entries = reinterpret_cast<const IconGroupEntry*>(header + 1);
  for (WORD i = 0; i < header->count; ++i) {
    const int side = entries[i].width == 0 ? 256 : entries[i].width;
    std::printf("icon: %dx%d %u-bit\n", side, entries[i].height == 0 ? 256 : entries[i].height,
                static_cast<unsigned>(entries[i].bitCount));
  }
  // The group must also load as a usable icon at the two sizes the window uses.
  constexpr int kWindowIconSides[] = {16, 32};  // small and large window icons
  for (int side : kWindowIconSides) {
    HICON icon = static_cast<HICON>(
        LoadImageW(module, MAKEINTRESOURCEW(kIconGroupId), IMAGE_ICON, side, side, 0));
    std::printf("loads at %d: %s\n", side, icon != nullptr ? "yes" : "no");
    if (icon != nullptr) DestroyIcon(icon);
  }
  FreeLibrary(module);
  return 0;
}

// The manifest's effects on this process: the Windows version it is shown
// (6.2, Windows 8, for a program not declared for Windows 10) and the common
// controls it is given (the system's version 5 without the dependency).
void PrintManifestEffects() {
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExW(&version);  // the manifest-dependent answer is the point here
#pragma GCC diagnostic pop
  std::printf("windows seen: %lu.%lu\n", static_cast<unsigned long>(version.dwMajorVersion),
              static_cast<unsigned long>(version.dwMinorVersion));
  // Which comctl32 the process's activation context gives: the side-by-side
  // version 6 assembly, or the system's version 5 without the manifest.
  HMODULE controls = LoadLibraryW(L"comctl32.dll");
  wchar_t path[MAX_PATH] = L"";
  if (controls != nullptr) GetModuleFileNameW(controls, path, MAX_PATH);
  std::printf("common controls from: %ls\n", path);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: version_check PATH-TO-EXE\n");
    return 2;
  }
  if (PrintVersion(argv[1]) != 0 || PrintIcons(argv[1]) != 0) {
    std::printf("cannot read the resources of %ls\n", argv[1]);
    return 1;
  }
  PrintManifestEffects();
  return 0;
}
