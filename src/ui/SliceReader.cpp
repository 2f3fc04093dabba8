// The sliced reads of the preview and the thumbnails.
#include "ui/SliceReader.h"

#include <algorithm>

#include "diskfs/Stream.h"

struct TSliceReader::TJob {
  int Ticket = 0;
  std::unique_ptr<TFATStream> Stream;
  int64_t From = 0;
  int64_t Want = 0;  ///< the bytes to read: to the size, at most to the limit
  QByteArray Bytes;
  int64_t Got = 0;
  TDone Done;
  bool Cancelled = false;
};

TSliceReader::TSliceReader(QObject* parent) : QObject(parent) {
  Timer.setInterval(0);
  connect(&Timer, &QTimer::timeout, this, &TSliceReader::Turn);
}

TSliceReader::~TSliceReader() = default;

int TSliceReader::Start(TFATdrive& drive, const TFATFile& file, uint8_t fatChoice, int64_t limit,
                        TDone done, int64_t from) {
  auto job = std::make_unique<TJob>();
  job->Ticket = NextTicket++;
  job->Stream = std::make_unique<TFATStream>(drive, fatChoice, file);
  from = std::clamp<int64_t>(from, 0, int64_t(job->Stream->Size));
  if (from > 0) job->Stream->Seek(from, TFATStream::FromBeginning);
  job->From = from;
  job->Want = std::clamp<int64_t>(int64_t(job->Stream->Size), from, std::max(limit, from)) - from;
  job->Bytes.resize(qsizetype(job->Want));
  job->Done = std::move(done);
  const int ticket = job->Ticket;
  Jobs.push_back(std::move(job));
  if (!Timer.isActive()) Timer.start();
  return ticket;
}

void TSliceReader::Cancel(int ticket) {
  std::erase_if(Jobs, [this, ticket](const std::unique_ptr<TJob>& job) {
    if (job->Ticket != ticket) return false;
    return !Forget(*job);
  });
  if (Jobs.empty()) Timer.stop();
}

void TSliceReader::CancelAll() {
  std::erase_if(Jobs, [this](const std::unique_ptr<TJob>& job) { return !Forget(*job); });
  if (Jobs.empty()) Timer.stop();
}

bool TSliceReader::Forget(TJob& job) {
  // The job being read stays until its read returns; it only loses its caller.
  if (&job != Running) return false;
  job.Cancelled = true;
  job.Done = nullptr;
  return true;
}

void TSliceReader::Turn() {
  // A read that asks about a sector it cannot read runs a dialog's event loop,
  // whose turns must not start another read of the drive.
  if (Running != nullptr) return;
  QElapsedTimer clock;
  clock.start();
  int64_t budget = SliceBytes;
  while (!Jobs.empty() && budget > 0 && clock.elapsed() < SliceMs) {
    TJob& job = *Jobs.front();
    bool finished = job.Got >= job.Want;
    if (!finished) {
      const auto count = int32_t(std::min<int64_t>({job.Want - job.Got, budget, 64 * 1024}));
      Running = &job;
      const int32_t got = job.Stream->Read(job.Bytes.data() + job.Got, count);
      Running = nullptr;
      job.Got += got;
      budget -= std::max(got, count);
      // Nothing more comes: the data ends here, or the file cannot be read.
      finished = got <= 0 || job.Got >= job.Want;
    }
    if (job.Cancelled) {
      Jobs.pop_front();
      continue;
    }
    if (!finished) continue;
    std::unique_ptr<TJob> done = std::move(Jobs.front());
    Jobs.pop_front();
    TSliceResult result;
    done->Bytes.truncate(qsizetype(done->Got));
    result.Bytes = std::move(done->Bytes);
    result.FileSize = done->Stream->Size;
    result.Complete =
        done->From + done->Want >= int64_t(done->Stream->Size) || done->Got < done->Want;
    // `done` may start or cancel reads: the queue is not touched after it.
    TDone callback = std::move(done->Done);
    done.reset();
    callback(std::move(result));
  }
  if (Jobs.empty()) Timer.stop();
}
