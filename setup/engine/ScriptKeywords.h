// The script node keywords, in the order the interpreter tries them, and the
// attributes of each keyword's node; cfsbuild's check warns on a script element
// that is none of these, and on an attribute its node does not have.
#pragma once

#include "common/config/DocumentAttributes.h"

#include <cstddef>

namespace ScriptKeywords {

constexpr const wchar_t* kNames[] = {
    L"Exec",
    L"HKLM",
    L"HKCU",
    L"HKCR",
    // Packages spell it so; "Shortcut" matches nothing.
    L"Shorcut",
    L"RemoveFolder",
    L"RemoveFile",
    L"ChangeStatus",
    L"Question",
    L"MessageBox",
    L"Printer",
    L"Files",
    L"RegUninstaller",
    L"ClearUninstall",
    L"Restart",
    L"Break",
    L"MoveFile",
    L"Call",
    L"RunDll",
    L"LockCheck",
    L"SetCond",
};

constexpr std::size_t kCount = sizeof(kNames) / sizeof(kNames[0]);

namespace Attr = Common::Config::Attributes;

// The attributes of each keyword's node, in the order of kNames.
constexpr Attr::SList kAttributes[] = {
    Attr::List(Attr::Exec::kAll),         // Exec
    Attr::List(Attr::Registry::kAll),     // HKLM
    Attr::List(Attr::Registry::kAll),     // HKCU
    Attr::List(Attr::Registry::kAll),     // HKCR
    Attr::List(Attr::Shortcut::kAll),     // Shorcut
    Attr::List(Attr::RemoveFolder::kAll), // RemoveFolder
    Attr::List(Attr::RemoveFile::kAll),   // RemoveFile
    Attr::List(Attr::ChangeStatus::kAll), // ChangeStatus
    Attr::List(Attr::Message::kAll),      // Question
    Attr::List(Attr::Message::kAll),      // MessageBox
    Attr::List(Attr::PrinterNode::kAll),  // Printer
    Attr::List(Attr::FilesNode::kAll),    // Files
    Attr::List(Attr::Node::kAll),         // RegUninstaller
    Attr::List(Attr::Node::kAll),         // ClearUninstall
    Attr::List(Attr::Node::kAll),         // Restart
    Attr::List(Attr::Node::kAll),         // Break
    Attr::List(Attr::MoveFile::kAll),     // MoveFile
    Attr::List(Attr::Call::kAll),         // Call
    Attr::List(Attr::RunDll::kAll),       // RunDll
    Attr::List(Attr::Node::kAll),         // LockCheck
    Attr::List(Attr::SetCond::kAll),      // SetCond
};
static_assert(sizeof(kAttributes) / sizeof(kAttributes[0]) == kCount, "one attribute list per keyword");

// The answers of a Question or MessageBox that run a child script: the message
// box's answer (IDOK, IDCANCEL, IDYES, IDNO) and the child's name.
struct SAnswer
{
    int id;
    const wchar_t* name;
};
constexpr SAnswer kAnswers[] = {{1, L"Ok"}, {2, L"Cancel"}, {6, L"Yes"}, {7, L"No"}};

} // namespace ScriptKeywords
