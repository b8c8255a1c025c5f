// The floor program: the app's two windows (a 980x680 page, a transparent frameless always-on-top
// overlay) with the app's flags and nothing else. With --capture the page publishes the screen over
// a loopback pair of peer connections, and the overlay redraws its boxes every cycle.
#include <QApplication>
#include <QBuffer>
#include <QScreen>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <cstring>

#include "graphics_backend.hpp"

namespace {

// Serves two built-in HTML pages from a custom scheme to two web views, under the app's window
// flags and graphics backend choice. main registers the scheme and sets its attributes before the
// QApplication exists, then installs PageFiles on the default profile and builds both views with
// window(). Without --capture both pages stay idle and the overlay window is never shown.
constexpr char SCHEME[] = "floor";

// With ?capture, publish() asks for a display stream of about 1280x720 at 2 frames per second and
// offers it from one connection to the other in the same page, passing ICE candidates directly and
// preferring VP8 and rtx. It polls the sender's stats every 200 ms until an outbound video stream
// reports an encoded frame, then stores codec and frame size in window.__floor. After 20 seconds
// it fails; a failed setParameters is ignored.
const char MAIN_PAGE[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>floor</title>
<style>body{margin:0;background:#0b0f10;color:#e8f0ef;font-family:sans-serif}main{padding:24px}</style>
</head><body><main><h1>Floor</h1><p id="state">idle</p></main>
<script>
window.__floor = { state: 'idle', error: null };
const show = (s) => { window.__floor.state = s; document.getElementById('state').textContent = s; };
async function publish() {
  show('capturing');
  const stream = await navigator.mediaDevices.getDisplayMedia({
    video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 2, max: 5 } }, audio: false });
  const [track] = stream.getVideoTracks();
  const sender = new RTCPeerConnection();
  const receiver = new RTCPeerConnection();
  sender.onicecandidate = (e) => e.candidate && receiver.addIceCandidate(e.candidate);
  receiver.onicecandidate = (e) => e.candidate && sender.addIceCandidate(e.candidate);
  const transceiver = sender.addTransceiver(track, { direction: 'sendonly', streams: [stream] });
  const vp8 = RTCRtpSender.getCapabilities('video').codecs.filter((c) => /VP8|rtx/i.test(c.mimeType));
  transceiver.setCodecPreferences(vp8);
  const params = transceiver.sender.getParameters();
  params.encodings = [{ maxBitrate: 2500000, maxFramerate: 15 }];
  params.degradationPreference = 'maintain-resolution';
  await sender.setLocalDescription(await sender.createOffer());
  await receiver.setRemoteDescription(sender.localDescription);
  await receiver.setLocalDescription(await receiver.createAnswer());
  await sender.setRemoteDescription(receiver.localDescription);
  await transceiver.sender.setParameters(params).catch(() => {});
  window.__floor.pcs = [sender, receiver];
  const started = Date.now();
  for (;;) {
    const stats = await sender.getStats();
    for (const s of stats.values()) {
      if (s.type === 'outbound-rtp' && s.kind === 'video' && s.framesEncoded > 0) {
        window.__floor.codec = [...stats.values()].find((c) => c.id === s.codecId)?.mimeType;
        window.__floor.frameSize = `${s.frameWidth}x${s.frameHeight}`;
        return show('publishing');
      }
    }
    if (Date.now() - started > 20000) throw new Error('no frame was encoded');
    await new Promise((r) => setTimeout(r, 200));
  }
}
if (location.search.includes('capture')) publish().catch((e) => { window.__floor.error = String(e); show('error'); });
</script></body></html>)";

// Each PLACES entry is x, y, width and height as fractions of the window, and every second all
// four boxes are rebuilt. Each cycle shifts a box right by ((cycle + i) % 5) * 0.004: at cycle 3
// the second box moves 0.016, so its left is 58.9%. Minimum height is at least 4%, so 0.04 gives
// 4% and 0.059 gives 5.9%.
const char OVERLAY_PAGE[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>overlay</title>
<style>
html,body{margin:0;overflow:hidden;background:transparent;font-family:sans-serif}
*{box-sizing:border-box}
.overlay-root{position:fixed;inset:0;overflow:hidden;pointer-events:none;background:transparent}
.translation-box{position:absolute;display:flex;align-items:center;padding:5px 8px;
  border:1px solid rgba(73,215,232,.78);border-radius:6px;color:#f7fffb;background:#050c0ed1;
  box-shadow:0 0 0 1px #00000073,0 10px 22px #0000005c;-webkit-backdrop-filter:blur(4px);backdrop-filter:blur(4px)}
.translation-box span{display:block;width:100%;overflow-wrap:anywhere;font-size:18px;font-weight:800;
  line-height:1.16;text-shadow:0 1px 3px #000}
</style></head><body><main class="overlay-root" aria-hidden="true"></main>
<script>
const root = document.querySelector('.overlay-root');
const TEXTS = ['Welcome back', 'Please save your work', 'Update available', 'Exit'];
const PLACES = [[0.573, 0.111, 0.292, 0.07], [0.573, 0.278, 0.375, 0.059], [0.0625, 0.741, 0.323, 0.07], [0.9, 0.889, 0.1, 0.04]];
let cycle = 0;
function draw() {
  cycle += 1;
  root.replaceChildren(...PLACES.map(([x, y, w, h], i) => {
    const box = document.createElement('div');
    box.className = 'translation-box';
    const dx = ((cycle + i) % 5) * 0.004;
    Object.assign(box.style, { left: `${(x + dx) * 100}%`, top: `${y * 100}%`, width: `${w * 100}%`, minHeight: `${Math.max(h * 100, 4)}%` });
    const span = document.createElement('span');
    span.textContent = `${TEXTS[i]} #${cycle}`;
    box.append(span);
    return box;
  }));
}
if (location.search.includes('capture')) setInterval(draw, 1000);
</script></body></html>)";

class PageFiles : public QWebEngineUrlSchemeHandler {
  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QString path = job->requestUrl().path();
        // Every path other than /overlay.html gets the main page.
        const char* page = path == QStringLiteral("/overlay.html") ? OVERLAY_PAGE : MAIN_PAGE;
        // The buffer is a child of the job, so it is freed with the job; strlen leaves the
        // terminating null out of the body.
        auto* body = new QBuffer(job);
        body->setData(page, static_cast<qsizetype>(std::strlen(page)));
        job->reply("text/html", body);
    }
};

QWebEngineView* window(QWebEngineProfile* profile, const QString& path, bool overlay,
                       bool capture) {
    auto* view = new QWebEngineView();
    auto* page = new QWebEnginePage(profile, view);
    if (overlay) {
        // Frameless, always on top, never focused and passing input through, the overlay neither
        // takes the keyboard nor blocks clicks beneath it.
        view->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
        // The widget attribute and the page's transparent background together let the desktop show
        // between the boxes.
        view->setAttribute(Qt::WA_TranslucentBackground);
        page->setBackgroundColor(Qt::transparent);
    } else {
        // getDisplayMedia needs screen capture enabled, and the handler below grants each
        // permission the page asks for, so no prompt appears.
        page->settings()->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
        QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                         [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                             page->setFeaturePermission(origin, feature,
                                                        QWebEnginePage::PermissionGrantedByUser);
                         });
    }
    view->setPage(page);
    page->load(QUrl(QStringLiteral("floor://localhost") + path + (capture ? "?capture" : "")));
    return view;
}

}  // namespace

int main(int argc, char** argv) {
    // Only an exact --capture as the first argument turns capture on; other arguments are ignored.
    const bool capture = argc > 1 && std::strcmp(argv[1], "--capture") == 0;
    QWebEngineUrlScheme scheme(SCHEME);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    // A custom scheme must be registered before the application object exists; marking it secure
    // lets the page use screen capture, which needs a secure context.
    QWebEngineUrlScheme::registerScheme(scheme);
    // An explicitly set platform is kept; otherwise X11 is used.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    // Qt WebEngine needs shared OpenGL contexts set before the QApplication is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    parlandrix::framework::choose_graphics_backend();
    // The engine sees the same command line as the app's: none of its own.
    static int qt_argc = 1;
    static char program[] = "parlandrix_floor";
    static char* qt_argv[] = {program, nullptr};
    QApplication application(qt_argc, qt_argv);

    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    profile->installUrlSchemeHandler(SCHEME, new PageFiles(&application));
    QWebEngineView* main_window = window(profile, QStringLiteral("/index.html"), false, capture);
    QWebEngineView* overlay = window(profile, QStringLiteral("/overlay.html"), true, capture);
    main_window->setWindowTitle(QStringLiteral("floor"));
    main_window->resize(980, 680);
    // Without capture the overlay is never shown; with it, this size is replaced by the primary
    // screen's geometry.
    overlay->resize(1280, 720);
    main_window->show();
    if (capture) {
        overlay->setGeometry(QGuiApplication::primaryScreen()->geometry());
        overlay->show();
    }
    const int status = QApplication::exec();
    // Neither view has a parent, so both are deleted here while the application still exists;
    // their pages go with them as children.
    delete overlay;
    delete main_window;
    return status;
}
