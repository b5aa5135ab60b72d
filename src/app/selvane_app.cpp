#include "app/selvane_app.h"

#include <QLocale>

#include "app/main_frame.h"
#include "app/open_url.h"
#include "app/single_instance.h"
#include "app/ui_language.h"

CSelvaneApp::CSelvaneApp(QString strInstanceDir)
    : m_hInstance(std::make_unique<CSingleInstance>(std::move(strInstanceDir))) {}

CSelvaneApp::~CSelvaneApp() {
    DestroyMainFrame();
    m_hInstance->Release();
}

bool CSelvaneApp::InitInstance() {
    // The interface language follows the system's locale.
    SetUiLocaleName(QLocale::system().name());

    if (!m_hInstance->Acquire()) return false;
    m_hInstance->SetRaiseHandler([this] { RaiseMainFrame(); });

    m_bStoreOpened = true;
    LoadParameterSet();

    m_pMainFrame = new CMainFrame();
    // Shown normally whatever the launch asked for, and painted at once.
    m_pMainFrame->showNormal();
    m_pMainFrame->repaint();
    return true;
}

int CSelvaneApp::ExitInstance() {
    if (m_bStoreOpened) {
        SaveParameterSet();
        if (DailyHomePageCheck(m_fnToday())) OpenAddress(HomePageAddress());
        m_bStoreOpened = false;
    }
    m_hInstance->Release();
    return 0;
}

void CSelvaneApp::DestroyMainFrame() { delete m_pMainFrame.data(); }

void CSelvaneApp::RaiseMainFrame() {
    if (!m_pMainFrame) return;
    if (m_pMainFrame->isMinimized()) m_pMainFrame->showNormal();
    m_pMainFrame->show();
    m_pMainFrame->raise();
    m_pMainFrame->activateWindow();
}
