/*
 * Builds and stores a movie's timeline pictures: it picks which key frames get thumbnails, tiles
 * thumbnails into a strip, draws a waveform, and keeps a TTimelineData in a checksummed cache file
 * for each file identity. Serialise writes the fields in a fixed order with TWriter, and Parse
 * reads them back in that same order with TReader, so the two must change together, along with
 * kVersion. TTimelineCache::Load maps a file and parses it. Store writes a new file through
 * TStagedFile, then Trim drops the least recently used entries until the folder fits its byte
 * limit.
 */
#include "media/Timeline.h"

#include "media/StagedFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace media {

// Keeps the shown aspect ratio at a fixed height: 1920x1080 at height 90 gives lround(90 * 1920 /
// 1080) = 160, clamped to between 8 and 4 * 90. An unknown size, with either side zero or less,
// falls back to 16:9, which is also 160 for height 90.
int ThumbWidth(int shownWidth, int shownHeight, int thumbHeight) {
    if (shownWidth <= 0 || shownHeight <= 0) return thumbHeight * 16 / 9;
    const int w = int(std::lround(double(thumbHeight) * shownWidth / shownHeight));
    return std::clamp(w, 8, thumbHeight * 4);
}

// With more key frames than kMaxKeyThumbs, picks that many, spread evenly by index from the first
// to the last. For 9 frames and a limit of 5 the indices are 0, 2, 4, 6 and 8. Because n exceeds
// the limit the indices strictly increase, so the duplicate check below only drops equal frame
// numbers that sit next to each other in the input.
std::vector<int64_t> ThumbFrames(const std::vector<int64_t>& keyFrames) {
    if (int64_t(keyFrames.size()) <= kMaxKeyThumbs) return keyFrames;
    std::vector<int64_t> out;
    const auto n = int64_t(keyFrames.size());
    for (int64_t i = 0; i < kMaxKeyThumbs; ++i) {
        const int64_t f = keyFrames[size_t(i * (n - 1) / (kMaxKeyThumbs - 1))];
        if (out.empty() || out.back() != f) out.push_back(f);
    }
    return out;
}

// Finds the thumbnail shown for a frame: the last entry not after it, or the first entry when the
// frame comes before all of them. The frames must be sorted. With {0, 50, 100}, frame 70 gives 50
// and frame -5 gives 0; the result is -1 only when there are no frames.
int64_t ThumbFor(const std::vector<int64_t>& frames, int64_t frame) {
    if (frames.empty()) return -1;
    auto it = std::upper_bound(frames.begin(), frames.end(), frame);
    return it == frames.begin() ? frames.front() : *(it - 1);
}

// Fills a strip of the given width and ThumbHeight tall with one tile every ThumbWidth pixels,
// each tile showing the thumbnail for the frame at the same fraction of the movie. For width 800,
// ThumbWidth 160 and 1000 frames, the tile at x0 = 320 shows the thumbnail for frame 400. The last
// tile is cut off at the strip's edge, and any pixels no thumbnail covers stay black.
TRgbPicture ComposeStrip(const TTimelineData& data, int width) {
    TRgbPicture out;
    if (width <= 0 || data.ThumbWidth <= 0 || data.ThumbHeight <= 0) return out;
    out.Width = width;
    out.Height = data.ThumbHeight;
    out.Rgb.assign(size_t(width) * 3 * size_t(out.Height), 0);
    std::vector<int64_t> have;
    for (const auto& [frame, picture] : data.Thumbs) have.push_back(frame);
    if (have.empty() || data.FrameCount <= 0) return out;
    for (int x0 = 0; x0 < width; x0 += data.ThumbWidth) {
        const int64_t frame = int64_t(double(x0) * double(data.FrameCount) / width);
        // Every value ThumbFor returns here is one of the keys collected from Thumbs, so at()
        // always finds it.
        const TRgbPicture& t = data.Thumbs.at(ThumbFor(have, frame));
        const int w = std::min(t.Width, width - x0);
        for (int y = 0; y < std::min(t.Height, out.Height); ++y)
            std::memcpy(out.Rgb.data() + (size_t(y) * width + x0) * 3, t.Row(y), size_t(w) * 3);
    }
    return out;
}

// Draws each pixel column as a bar mirrored about the middle row over a dark grey ground: the bar
// reaches out to the column's Peak in the light colour, and its Rms part uses the darker inner
// colour. With height 100 the middle is row 50, and a Peak of 0.5 gives 25, so rows 25 to 75 are
// painted.
TRgbPicture DrawWaveform(const TWaveform& wave, double lengthSeconds, int width, int height) {
    TRgbPicture out;
    if (width <= 0 || height <= 0) return out;
    out.Width = width;
    out.Height = height;
    out.Rgb.assign(size_t(width) * 3 * size_t(height), 24);
    const std::vector<TWaveColumn> cols = WaveColumns(wave, 0, lengthSeconds, width);
    const int mid = height / 2;
    auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = out.Rgb.data() + (size_t(y) * width + x) * 3;
        p[0] = r, p[1] = g, p[2] = b;
    };
    for (int x = 0; x < width; ++x) {
        const int peak = int(std::lround(cols[size_t(x)].Peak * (height / 2)));
        const int rms = int(std::lround(cols[size_t(x)].Rms * (height / 2)));
        // d stops at mid, so the upper half never goes above row 0 even for a Peak over 1. The
        // check on mid + d skips the row past the end, which an even height reaches: with height
        // 100, d = 50 would be row 100.
        for (int d = 0; d <= peak && d <= mid; ++d) {
            const bool inner = d <= rms;
            const uint8_t r = inner ? 40 : 90, g = inner ? 150 : 200, b = inner ? 230 : 250;
            if (mid - d >= 0) put(x, mid - d, r, g, b);
            if (mid + d < height) put(x, mid + d, r, g, b);
        }
    }
    return out;
}

// ---- the cache file ----------------------------------------------------

namespace {

// Written first and compared first by Parse, so a file of some other kind is rejected before its
// checksum is worked out.
constexpr char kMagic[8] = {'F', 'W', 'T', 'L', 'C', 'A', 'C', 'H'};
constexpr uint32_t kVersion = 2;  // 2: the waveform of each channel
// Load treats a larger file, over 1 GiB, as unusable and removes it.
constexpr uint64_t kMaxCacheFile = 1ull << 30;

// FNV-1a over 8-byte words (the tail byte by byte): a damaged or cut file is
// told from a whole one; speed matters, strength against forgery does not.
uint64_t Fnv1a(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    size_t i = 0;
    // Each word is copied out with memcpy, so any alignment works; the sum follows the host's byte
    // order, as does the rest of the file.
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 1099511628211ull;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Appends the raw in-memory bytes of each value, so the file holds the host's byte order and type
// sizes. PutString writes a 32-bit length, then the characters.
struct TWriter {
    std::vector<uint8_t> Bytes;
    template <class T>
    void Put(const T& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        Bytes.insert(Bytes.end(), p, p + sizeof v);
    }
    void PutBytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        Bytes.insert(Bytes.end(), b, b + n);
    }
    void PutString(const std::string& s) {
        Put(uint32_t(s.size()));
        PutBytes(s.data(), s.size());
    }
};

// Reads values back in the order TWriter wrote them, between Pos and End. Ok is sticky: after the
// first read that would pass End, every later Take or Skip fails too and Get returns a zero value,
// so Parse can test Ok once after a group of reads.
struct TReader {
    const uint8_t* Bytes;
    size_t End;  // the checksum after it is not read
    size_t Pos = 0;
    bool Ok = true;
    bool Take(void* p, size_t n) {
        // Comparing n with End - Pos, rather than Pos + n with End, keeps a huge count from a
        // damaged file from wrapping around.
        if (!Ok || n > End - Pos) return Ok = false;
        if (n) std::memcpy(p, Bytes + Pos, n);  // an empty entry may have no storage at all
        Pos += n;
        return true;
    }
    // The next n bytes where they lie (nullptr past the end).
    const uint8_t* Skip(size_t n) {
        if (!Ok || n > End - Pos) {
            Ok = false;
            return nullptr;
        }
        const uint8_t* at = Bytes + Pos;
        Pos += n;
        return at;
    }
    template <class T>
    T Get() {
        T v{};
        Take(&v, sizeof v);
        return v;
    }
    std::string GetString() {
        const auto n = Get<uint32_t>();
        const uint8_t* at = Skip(n);
        return at ? std::string(reinterpret_cast<const char*>(at), n) : std::string();
    }
};

// Lays out the magic, version, identity, frame count, key frames, thumbnail size and pixels, sound
// flag, waveform and per-channel lanes, followed by a checksum of everything before it. Each
// thumbnail's pixels are written without their own size; Parse takes ThumbWidth * ThumbHeight * 3
// bytes for each one, so every stored picture has to be exactly that size.
std::vector<uint8_t> Serialise(const TFileIdentity& id, const TTimelineData& d) {
    TWriter w;
    // Its whole size at once: no copies while it grows.
    size_t size = 128 + id.ContentHash.size() + d.KeyFrames.size() * 8 +
                  (d.Wave.Peak.size() + d.Wave.ChannelPeak.size()) * 2 * sizeof(float);
    for (const auto& [frame, picture] : d.Thumbs) size += 8 + picture.Rgb.size();
    w.Bytes.reserve(size);
    w.PutBytes(kMagic, sizeof kMagic);
    w.Put(kVersion);
    w.Put(id.Size);
    w.Put(id.ModifiedNs);
    w.PutString(id.ContentHash);
    w.Put(d.FrameCount);
    w.Put(uint64_t(d.KeyFrames.size()));
    for (const int64_t k : d.KeyFrames) w.Put(k);
    w.Put(int32_t(d.ThumbWidth));
    w.Put(int32_t(d.ThumbHeight));
    w.Put(uint64_t(d.Thumbs.size()));
    for (const auto& [frame, picture] : d.Thumbs) {
        w.Put(frame);
        w.PutBytes(picture.Rgb.data(), picture.Rgb.size());
    }
    w.Put(uint8_t(d.HasSound));
    w.Put(d.Wave.BucketSeconds);
    w.Put(uint64_t(d.Wave.Peak.size()));
    w.PutBytes(d.Wave.Peak.data(), d.Wave.Peak.size() * sizeof(float));
    w.PutBytes(d.Wave.Rms.data(), d.Wave.Rms.size() * sizeof(float));
    // Lanes are written only when both per-channel arrays hold exactly Channels values per bucket:
    // 1000 buckets and 2 channels need 2000 values in each. Otherwise 0 channels is written and
    // the lanes are left out, which Parse reads as no lanes.
    const bool lanes = d.Wave.Channels > 0 && d.Wave.ChannelPeak.size() == d.Wave.Peak.size() * size_t(d.Wave.Channels) &&
                       d.Wave.ChannelRms.size() == d.Wave.ChannelPeak.size();
    w.Put(int32_t(lanes ? d.Wave.Channels : 0));
    if (lanes) {
        w.PutBytes(d.Wave.ChannelPeak.data(), d.Wave.ChannelPeak.size() * sizeof(float));
        w.PutBytes(d.Wave.ChannelRms.data(), d.Wave.ChannelRms.size() * sizeof(float));
    }
    // The checksum is the last 8 bytes and covers everything before it, which is why TReader's End
    // stops short of it.
    w.Put(Fnv1a(w.Bytes.data(), w.Bytes.size()));
    return std::move(w.Bytes);
}

// Returns nothing for any file that is not exactly what Serialise would write for this identity: a
// wrong magic, checksum, version or identity, an out-of-range size or count, a read past the end,
// or bytes left over. The checksum is tested before any field is read.
std::optional<TTimelineData> Parse(const uint8_t* bytes, size_t size, const TFileIdentity& id) {
    if (size < sizeof kMagic + 8 || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return {};
    uint64_t sum = 0;
    std::memcpy(&sum, bytes + size - 8, 8);
    if (sum != Fnv1a(bytes, size - 8)) return {};
    TReader r{bytes, size - 8};
    r.Pos = sizeof kMagic;
    if (r.Get<uint32_t>() != kVersion) return {};
    TFileIdentity stored;
    stored.Size = r.Get<uint64_t>();
    stored.ModifiedNs = r.Get<int64_t>();
    stored.ContentHash = r.GetString();
    if (!r.Ok || !(stored == id)) return {};
    TTimelineData d;
    d.FrameCount = r.Get<int64_t>();
    const auto keys = r.Get<uint64_t>();
    // Each count is bounded by the file size before anything is sized by it, so a damaged count
    // cannot cause a huge allocation. In a 1000-byte file, more than 125 key frames is rejected at
    // once, and the Take below must still fit.
    if (!r.Ok || keys > size / 8) return {};
    d.KeyFrames.resize(size_t(keys));
    r.Take(d.KeyFrames.data(), size_t(keys) * 8);
    d.ThumbWidth = r.Get<int32_t>();
    d.ThumbHeight = r.Get<int32_t>();
    const auto thumbs = r.Get<uint64_t>();
    // The 4096 caps keep thumbBytes bounded. A zero width or height makes it 0, and the divisor
    // below is then just the 8 bytes of each frame number.
    if (!r.Ok || d.ThumbWidth < 0 || d.ThumbHeight < 0 || d.ThumbWidth > 4096 || d.ThumbHeight > 4096) return {};
    const size_t thumbBytes = size_t(d.ThumbWidth) * size_t(d.ThumbHeight) * 3;
    if (thumbs > size / (thumbBytes + 8)) return {};
    for (uint64_t i = 0; i < thumbs && r.Ok; ++i) {
        const auto frame = r.Get<int64_t>();
        const uint8_t* at = r.Skip(thumbBytes);
        if (!at) break;
        TRgbPicture p;
        p.Width = d.ThumbWidth;
        p.Height = d.ThumbHeight;
        p.Rgb.assign(at, at + thumbBytes);  // copied once, never zeroed first
        // The hint at the end makes each insert cheap when frames arrive in ascending order; any
        // order still inserts correctly.
        d.Thumbs.emplace_hint(d.Thumbs.end(), frame, std::move(p));
    }
    d.HasSound = r.Get<uint8_t>() != 0;
    d.Wave.BucketSeconds = r.Get<double>();
    const auto buckets = r.Get<uint64_t>();
    // Written as !(x > 0) so that a NaN bucket length is rejected too.
    if (!r.Ok || buckets > size / 8 || !(d.Wave.BucketSeconds > 0)) return {};
    d.Wave.Peak.resize(size_t(buckets));
    d.Wave.Rms.resize(size_t(buckets));
    r.Take(d.Wave.Peak.data(), size_t(buckets) * sizeof(float));
    r.Take(d.Wave.Rms.data(), size_t(buckets) * sizeof(float));
    d.Wave.Channels = r.Get<int32_t>();
    if (!r.Ok || d.Wave.Channels < 0 || d.Wave.Channels > kMaxWaveLanes) return {};
    const size_t laneValues = size_t(buckets) * size_t(d.Wave.Channels);
    if (laneValues > size / 8) return {};
    d.Wave.ChannelPeak.resize(laneValues);
    d.Wave.ChannelRms.resize(laneValues);
    r.Take(d.Wave.ChannelPeak.data(), laneValues * sizeof(float));
    r.Take(d.Wave.ChannelRms.data(), laneValues * sizeof(float));
    // Pos must land exactly on End; extra bytes mean a layout this code does not know.
    if (!r.Ok || r.Pos != r.End) return {};
    return d;
}

// Closes the descriptor on scope exit, skipping the negative value left by a failed open.
struct TFd {
    int Fd;
    ~TFd() {
        if (Fd >= 0) ::close(Fd);
    }
};

// Unmaps on scope exit, unless mmap returned MAP_FAILED.
struct TMapping {
    void* At;
    size_t Size;
    ~TMapping() {
        if (At != MAP_FAILED) ::munmap(At, Size);
    }
};

}  // namespace

// XDG_CACHE_HOME is used only when it is an absolute path; otherwise HOME/.cache is used, and /tmp
// when there is no HOME.
std::string TTimelineCache::DefaultFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (xdg && *xdg == '/') base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::string(home) + "/.cache";
    else base = "/tmp";
    return base + "/framewhisk/timeline";
}

TTimelineCache::TTimelineCache(std::string folder, uint64_t limitBytes)
    : FFolder(std::move(folder)), FLimit(limitBytes) {}

std::string TTimelineCache::PathFor(const TFileIdentity& id) const { return FFolder + "/" + id.Key() + ".fwtl"; }

std::optional<TTimelineData> TTimelineCache::Load(const TFileIdentity& id) const {
    const std::string path = PathFor(id);
    std::error_code ec;
    std::optional<TTimelineData> data;
    {
        TFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
        if (fd.Fd < 0) return {};
        struct stat st{};
        // An empty file, a file over kMaxCacheFile, or one fstat fails on leaves data empty, so it
        // is removed below. A file that cannot be opened returns at once and is left in place.
        if (::fstat(fd.Fd, &st) == 0 && st.st_size > 0 && uint64_t(st.st_size) <= kMaxCacheFile) {
            // The file's pages mapped as they are in the page cache: nothing is
            // copied but what Parse keeps. Another writer never changes it under
            // us (a new entry is a new file, renamed into place).
            const auto size = size_t(st.st_size);
            // Parse copies everything it keeps, so the mapping can be unmapped when this block
            // ends, before the file may be removed.
            const TMapping map{::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.Fd, 0), size};
            if (map.At != MAP_FAILED) data = Parse(static_cast<const uint8_t*>(map.At), size, id);
        }
    }
    if (!data) {
        std::filesystem::remove(path, ec);  // damaged or foreign: never trusted, built again
        return {};
    }
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);  // used now: removed last
    return data;
}

// Throws TStagedFileError when the folder cannot be made or a write fails.
void TTimelineCache::Store(const TFileIdentity& id, const TTimelineData& data) const {
    std::error_code ec;
    std::filesystem::create_directories(FFolder, ec);
    if (ec) throw TStagedFileError("The cache folder " + FFolder + " can not be made: " + ec.message(), ec.value());
    const std::vector<uint8_t> bytes = Serialise(id, data);
    TStagedFile file(PathFor(id));
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    // write may take fewer bytes than asked or be interrupted. The loop carries on with the
    // remainder, retries on EINTR, and throws on 0 or any other error.
    while (left > 0) {
        const ssize_t n = ::write(file.Fd(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = errno;
            throw TStagedFileError("The cache file " + PathFor(id) + " could not be written: " + std::strerror(err), err);
        }
        p += n;
        left -= size_t(n);
    }
    file.Commit();
    // The new path is passed as keep, so the entry just written is never the one dropped, even
    // when it alone exceeds the limit.
    Trim(PathFor(id));
}

// Adds up the .fwtl files in the folder and removes them oldest first by modification time until
// the total fits FLimit, skipping keep, and returns how many were removed. With a 100 MB limit and
// files of 60, 50 and 30 MB from oldest to newest, removing the 60 MB file leaves 80 MB and it
// stops.
int TTimelineCache::Trim(const std::string& keep) const {
    struct TEntry {
        std::string Path;
        uint64_t Size;
        std::filesystem::file_time_type Time;
    };
    std::vector<TEntry> entries;
    uint64_t total = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(FFolder, ec)) {
        if (!e.is_regular_file(ec) || e.path().extension() != ".fwtl") continue;
        const uint64_t size = e.file_size(ec);
        entries.push_back({e.path().string(), size, e.last_write_time(ec)});
        total += size;
    }
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Time < b.Time; });
    int removed = 0;
    for (const TEntry& e : entries) {
        if (total <= FLimit) break;
        if (e.Path == keep) continue;
        // Only a successful removal lowers the total; a file that cannot be removed stays counted,
        // and the loop moves on to the next one.
        if (std::filesystem::remove(e.Path, ec)) {
            total -= e.Size;
            ++removed;
        }
    }
    return removed;
}

}  // namespace media
