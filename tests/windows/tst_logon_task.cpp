// The log-on task, run under wine as far as wine's Task Scheduler goes: where wine reports a
// part as not implemented, the check says so and the rest still runs.
#include "check.h"
#include "platform/windows/logon_task_win32.h"

#include <windows.h>
// clang-format off
#include <taskschd.h>
// clang-format on
#include <oleauto.h>

#include <string>

namespace {
const std::wstring kName = L"ZavruLogonTaskTest";

bool notImplemented(const win32::TaskResult &result)
{
    return result.error.find("0x80004001") != std::string::npos; // E_NOTIMPL
}

/// The registered task's XML as the scheduler gives it back; empty when it cannot be read.
std::wstring registeredXml(const std::wstring &name)
{
    std::wstring xml;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ITaskService *service = nullptr;
    ITaskFolder *root = nullptr;
    IRegisteredTask *task = nullptr;
    VARIANT none;
    VariantInit(&none);
    BSTR rootPath = SysAllocString(L"\\");
    BSTR taskName = SysAllocString(name.c_str());
    BSTR text = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                   reinterpret_cast<void **>(&service))) &&
        SUCCEEDED(service->Connect(none, none, none, none)) && SUCCEEDED(service->GetFolder(rootPath, &root)) &&
        SUCCEEDED(root->GetTask(taskName, &task)) && SUCCEEDED(task->get_Xml(&text)) && text != nullptr)
        xml = text;
    SysFreeString(text);
    SysFreeString(taskName);
    SysFreeString(rootPath);
    if (task)
        task->Release();
    if (root)
        root->Release();
    if (service)
        service->Release();
    CoUninitialize();
    return xml;
}

bool contains(const std::wstring &text, const wchar_t *part)
{
    return text.find(part) != std::wstring::npos;
}
} // namespace

int main()
{
    const std::wstring user = win32::currentUserId();
    CHECK(!user.empty() && contains(user, L"\\"));

    // Removing what is not there is not an error.
    CHECK(win32::deleteLogonTask(kName).ok);
    CHECK(!win32::logonTaskExists(kName));

    const win32::LogonTask task{kName, L"C:\\Program Files\\Zavru VPN\\zavru-vpn.exe", user};
    const win32::TaskResult created = win32::registerLogonTask(task);
    if (!created.ok && notImplemented(created)) {
        std::printf("NOT SUPPORTED BY WINE: %s\n", created.error.c_str());
    } else {
        CHECK(created.ok);
        CHECK(win32::logonTaskExists(kName));
        const std::wstring xml = registeredXml(kName);
        CHECK(contains(xml, L"LogonTrigger"));
        CHECK(contains(xml, L"HighestAvailable"));
        CHECK(contains(xml, L"PT0S"));
        CHECK(contains(xml, L"\"C:\\Program Files\\Zavru VPN\\zavru-vpn.exe\""));
        CHECK(win32::registerLogonTask(task).ok); // a second time replaces it
        CHECK(win32::deleteLogonTask(kName).ok);
        CHECK(!win32::logonTaskExists(kName));
    }
    return check::finish();
}
