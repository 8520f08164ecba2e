// AV1 clips (SVT-AV1) in MP4 with Opus or AAC sound and in WebM with Opus:
// exact frames by their drawn numbers, and three players: ffmpeg -xerror,
// GStreamer's playbin, and headless Chromium loading the files in <video>
// elements from a page served on 127.0.0.1, reading back their durations and
// one drawn frame each.
#include "RenderTestUtil.h"

#include "media/ClipJob.h"
#include "tests/fixtures/TestMovie.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
constexpr double kRate = 25;
constexpr int kFrames = 30;

// One output to make. It gives the container format, whether the sound is AAC rather than Opus,
// the file name inside Dir, and the sound codec name the probe must report for the second stream.
struct TAv1Case {
    const char* Name;
    media::TOutputFormat Format;
    bool Aac;
    const char* File;
    const char* Sound;  // ffprobe's codec name
};
// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& os, const TAv1Case& c) { return os << c.Name; }

// The order matters because parameters 0, 1 and 2 index both this array and Ends, which
// SetUpTestSuite fills in this same order.
const TAv1Case kCases[] = {{"Mp4Opus", media::TOutputFormat::Av1Mp4, false, "opus.mp4", "opus"},
                           {"Mp4Aac", media::TOutputFormat::Av1Mp4, true, "aac.mp4", "aac"},
                           {"WebM", media::TOutputFormat::Av1WebM, false, "clip.webm", "opus"}};

// Runs one clip job for frames 0 to kFrames at kRate with sound, and blocks in Wait. It returns
// whatever the End event last stored. The callback captures locals by reference and may run on the
// job's thread, so it writes under the mutex. If End never fires, the result is a default TJobEnd.
media::TJobEnd Render(const std::string& src, const std::string& out, const TAv1Case& c) {
    media::TClipJobSpec s;
    s.Source = src;
    s.FirstFrame = 0;
    s.EndFrame = kFrames;
    s.FrameRate = kRate;
    s.Output.FileName = out;
    s.Output.Format = c.Format;
    s.Output.Web.AacSound = c.Aac;
    s.Output.Web.Preset = "12";
    s.WithAudio = true;
    media::TJobEnd end;
    std::mutex m;
    media::TJobEvents e;
    e.End = [&](const media::TJobEnd& x) {
        std::lock_guard l(m);
        end = x;
    };
    auto job = media::StartClipJob(std::move(s), e);
    job->Wait();
    return end;
}

// The movie made once for all cases, and the clips made from it.
class Av1Test : public ::testing::Test {
protected:
    // Makes one 320x240 MJPEG/PCM AVI and renders every case from it. A failed render is only
    // recorded in Ends, so each test reports its own case's error instead of the whole suite
    // failing here.
    static void SetUpTestSuite() {
        Dir = testmovie::MakeTempDir("fw-render-av1");
        testmovie::TMovieSpec s;
        s.Container = "avi";
        s.VideoCodec = "mjpeg";
        s.AudioCodec = "pcm_s16le";
        s.Frames = kFrames;
        s.Width = 320;
        s.Height = 240;
        Source = Dir + "/source.avi";
        testmovie::MakeTestMovie(Source, s);
        for (const auto& c : kCases) Ends.push_back(Render(Source, Dir + "/" + c.File, c));
    }
    // Removes everything under Dir, including index.html and the Chromium profile the browser test
    // leaves there.
    static void TearDownTestSuite() { fs::remove_all(Dir); }
    static inline std::string Dir, Source;
    static inline std::vector<media::TJobEnd> Ends;
};

// The parameter is an index shared by kCases and Ends.
class Av1Files : public Av1Test, public ::testing::WithParamInterface<size_t> {};

TEST_P(Av1Files, HoldEveryFrameAndPlayInFFmpegAndGStreamer) {
    const TAv1Case& c = kCases[GetParam()];
    const std::string file = Dir + "/" + c.File;
    // Checked before probing so that a failed job shows its own error text rather than a
    // missing-file failure.
    ASSERT_EQ(Ends[GetParam()].Outcome, media::TJobEnd::Done) << Ends[GetParam()].Error;
    const auto streams = rendertest::Probe(file, false);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(rendertest::Str(streams[0], "codec_name"), "av1");
    EXPECT_EQ(rendertest::Str(streams[1], "codec_name"), c.Sound);
    const rendertest::TDecoded d = rendertest::DecodeFile(file);
    ASSERT_EQ(d.Error, "");
    EXPECT_EQ(d.FrameNumbers, rendertest::Range(0, kFrames));
    EXPECT_EQ(d.Width, 320);
    // The max(1, ...) keeps a file with no decoded sound from dividing by zero; the ratio is then
    // 0, which fails the check against 1.2 s.
    EXPECT_NEAR(double(d.AudioSamples) / std::max(1, d.AudioRate), kFrames / kRate, 0.05);
    std::string said;
    // -xerror makes ffmpeg exit nonzero at the first decode error, and stderr is merged into said,
    // so even a warning-free error message fails the next check.
    EXPECT_EQ(rendertest::Run("ffmpeg -nostdin -v error -xerror -i '" + file + "' -f null - 2>&1", &said), 0) << said;
    EXPECT_EQ(said, "");
    const std::string gst = rendertest::GstPlayProblem(file);
    // "skip" means GStreamer could not run here; any other non-empty text is a playback problem.
    if (gst != "skip") EXPECT_EQ(gst, "") << c.Name;
}

INSTANTIATE_TEST_SUITE_P(Containers, Av1Files, ::testing::Values(0u, 1u, 2u),
                         [](const auto& info) { return std::string(kCases[info.param].Name); });

// A free port on 127.0.0.1.
int FreePort() {
    // Binding port 0 lets the kernel choose a free loopback port, which getsockname reads back.
    // The socket is then closed, and 0 is returned if any step failed.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// python3 -m http.server on the folder while it lives.
class THttpServer {
public:
    THttpServer(const std::string& dir, int port) {
        Pid = ::fork();
        if (Pid == 0) {
            ::setpgid(0, 0);
            const std::string p = std::to_string(port);
            ::execlp("python3", "python3", "-m", "http.server", p.c_str(), "--bind", "127.0.0.1", "--directory",
                     dir.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // SIGTERM followed by waitpid reaps the server, so no zombie stays behind after the test.
    ~THttpServer() {
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            int status = 0;
            ::waitpid(Pid, &status, 0);
        }
    }
    // Copying is deleted so that only one object signals and reaps the child.
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

private:
    pid_t Pid = -1;
};

// The page: each video, once its first frame is loaded, draws it on a canvas
// and writes its duration, size and pixels (hex RGB) into a <pre> of its own.
// (A frame sought to did not reach the canvas in headless Chromium under a
// virtual time budget: it kept drawing the first one.)
constexpr int kShownFrame = 0;
// Each file gets a <pre> whose id is "out" followed by its index, and the test finds it by that
// index. The text ends as "ok duration width height hex" with 6 hex digits per pixel and alpha
// dropped, or as "error code". It stays "pending" if neither event fired.
std::string Page(const std::vector<std::string>& files) {
    std::ostringstream html;
    html << "<!doctype html><html><body><script>\n"
            "function show(name, id) {\n"
            "  const v = document.createElement('video'), out = document.createElement('pre');\n"
            "  out.id = id; out.textContent = 'pending'; v.muted = true; v.preload = 'auto';\n"
            "  v.addEventListener('loadeddata', () => { draw(); });\n"
            "  const draw = () => {\n"
            "    const c = document.createElement('canvas'); c.width = v.videoWidth; c.height = v.videoHeight;\n"
            "    const g = c.getContext('2d'); g.drawImage(v, 0, 0);\n"
            "    const d = g.getImageData(0, 0, c.width, c.height).data; const hex = [];\n"
            "    for (let i = 0; i < d.length; i += 4)\n"
            "      for (let k = 0; k < 3; ++k) hex.push(d[i + k].toString(16).padStart(2, '0'));\n"
            "    out.textContent = 'ok ' + v.duration + ' ' + c.width + ' ' + c.height + ' ' + hex.join('');\n"
            "  };\n"
            "  v.addEventListener('error', () => { out.textContent = 'error ' + (v.error ? v.error.code : 0); });\n"
            "  v.src = name; document.body.appendChild(v); document.body.appendChild(out);\n"
            "}\n";
    // Names go into single-quoted JavaScript strings unescaped, so a file name must hold no quote
    // or backslash.
    for (size_t i = 0; i < files.size(); ++i) html << "show('" << files[i] << "', 'out" << i << "');\n";
    html << "</script></body></html>\n";
    return html.str();
}

TEST_F(Av1Test, HeadlessChromiumPlaysThemFromALocalPage) {
    if (rendertest::Run("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
    std::vector<std::string> files;
    for (size_t i = 0; i < std::size(kCases); ++i) {
        ASSERT_EQ(Ends[i].Outcome, media::TJobEnd::Done) << Ends[i].Error;
        files.push_back(kCases[i].File);
    }
    // Written into Dir so the page loads the clips by their bare names from the same server.
    std::ofstream(Dir + "/index.html") << Page(files);
    const int port = FreePort();
    ASSERT_GT(port, 0);
    THttpServer server(Dir, port);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
    // Wait for the server to answer.
    for (int i = 0; i < 100 && rendertest::Run("python3 -c \"import urllib.request; urllib.request.urlopen('" + url + "')\" 2>/dev/null") != 0; ++i)
        ::usleep(100'000);
    std::string dom;
    // As root Chromium runs only without its sandbox.
    rendertest::Run("HOME='" + Dir + "' timeout 120 chromium --headless --no-sandbox --disable-gpu --mute-audio "
                    "--user-data-dir='" + Dir + "/chromium' --virtual-time-budget=20000 --dump-dom '" + url + "' 2>/dev/null",
                    &dom);
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string open = "<pre id=\"out" + std::to_string(i) + "\">";
        const size_t from = dom.find(open);
        ASSERT_NE(from, std::string::npos) << files[i] << ": " << dom.substr(0, 2000);
        // The text runs from the end of the opening tag up to the next '<', which is the closing
        // </pre>.
        const std::string text = dom.substr(from + open.size(), dom.find('<', from + open.size()) - from - open.size());
        std::istringstream in(text);
        std::string status, hex;
        double duration = 0;
        int w = 0, h = 0;
        in >> status >> duration >> w >> h >> hex;
        ASSERT_EQ(status, "ok") << files[i] << ": " << text.substr(0, 200);
        EXPECT_NEAR(duration, kFrames / kRate, 0.05) << files[i];
        ASSERT_EQ(w, 320);
        ASSERT_EQ(h, 240);
        // 320 × 240 pixels × 6 hex digits = 460800 characters.
        ASSERT_EQ(hex.size(), size_t(w) * h * 6);
        std::vector<uint8_t> rgb(size_t(w) * h * 3);
        // Each two hex digits become one byte, giving row-major RGB for ReadFrameNumber.
        for (size_t k = 0; k < rgb.size(); ++k) rgb[k] = uint8_t(std::stoi(hex.substr(2 * k, 2), nullptr, 16));
        // The page draws the frame shown at loadeddata, so the drawn number must be that of the
        // first frame.
        EXPECT_EQ(testmovie::ReadFrameNumber(rgb.data(), w, h), kShownFrame) << files[i];
    }
}

}  // namespace
