#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <mutex>
#include <random>

#include "connector/multiplex/frame/error.h"
#include "connector/multiplex/session_impl.h"
#include "connector/multiplex/stream_impl.h"

namespace orvane::connector::multiplex {

namespace {

using platform::error::Error;
using platform::log::Lazy;
using platform::log::Level;
using platform::log::Logger;
using platform::log::Value;
using Clock = std::chrono::steady_clock;

std::uint64_t RandomBits() {
  static std::mutex mutex;
  static std::mt19937_64 random(std::random_device{}());
  std::lock_guard lock(mutex);
  return random();
}

// Spawns a task of the session; a failure it throws is logged, never lost.
template <class Task>
void Spawn(const asio::any_io_executor& strand, Task task, const char* name) {
  asio::co_spawn(strand, std::move(task), [name](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      platform::log::Root().Error("Multiplex task failed", {{"prefix", name}, {"err", e.what()}});
    }
  });
}

// The bytes after which the writer stops adding frames to one write.
constexpr std::size_t kBatchBytes = 128 * 1024;

Lazy FrameText(const frame::Frame& frame) {
  return [&frame] { return Value(frame.String()); };
}

}  // namespace

Config WithDefaults(Config config) {
  if (config.MaxWindowSize == 0) config.MaxWindowSize = kDefaultWindowSize;
  if (config.AcceptBacklog == 0) config.AcceptBacklog = 128;
  if (config.NtpBacklog == 0) config.NtpBacklog = 128;
  if (config.SessionName.empty()) {
    char name[9];
    std::snprintf(name, sizeof name, "%08x", static_cast<unsigned>(RandomBits() & 0xFFFFFFFF));
    config.SessionName = name;
  }
  if (config.WriteFrameQueueDepth == 0) config.WriteFrameQueueDepth = 64;
  if (config.PingInterval.count() == 0) config.PingInterval = std::chrono::seconds(300);
  if (config.PingAckTimeout.count() == 0) config.PingAckTimeout = std::chrono::seconds(10);
  if (config.SettingsAckTimeout.count() == 0) config.SettingsAckTimeout = std::chrono::seconds(10);
  if (config.MaxPeerStreams == 0) config.MaxPeerStreams = 1024;
  if (config.ControlQueueDepth == 0) config.ControlQueueDepth = 256;
  return config;
}

std::shared_ptr<Session> NewSession(std::shared_ptr<platform::stream::Stream> transport,
                                    std::optional<Config> config, bool isClient) {
  static const Config kDefault = WithDefaults({});
  auto session = std::make_shared<SessionImpl>(
      std::move(transport), config ? WithDefaults(std::move(*config)) : kDefault, isClient);
  session->Start();
  return session;
}

std::shared_ptr<Session> Client(std::shared_ptr<platform::stream::Stream> transport,
                                Config config) {
  return NewSession(std::move(transport), std::move(config), true);
}

SessionImpl::SessionImpl(std::shared_ptr<platform::stream::Stream> transport, Config config,
                         bool isClient)
    : transport_(std::move(transport)),
      strand_(transport_->Executor()),
      config_(std::move(config)),
      log_(platform::log::Root().With(
          {{"sess", config_.SessionName}, {"ctx", "ctx=connector/mux"}})),
      framer_(transport_),
      deadCond_(strand_),
      // A client's ids are odd, a server's even.
      lastId_(isClient ? 1 : 0),
      peerWindowSize_(config_.MaxWindowSize),
      acceptCond_(strand_),
      ntpCond_(strand_),
      room_(strand_),
      work_(strand_),
      settingsCond_(strand_),
      pingerCond_(strand_) {}

Lazy SessionImpl::StreamsText() const {
  return [this] { return Value(streams_.String()); };
}

void SessionImpl::Start() {
  Spawn(strand_, Reader(), "reader()");
  Spawn(strand_, Writer(), "writer()");
  Spawn(strand_, Pinger(), "pinger()");
}

// --- death ---

MuxError SessionImpl::Close() {
  if (dieOnce_.exchange(true)) return ErrSessionClosed();
  asio::post(strand_, [self = shared_from_this()] { self->Perish(ErrSessionClosed()); });
  return {};
}

MuxError SessionImpl::Die(MuxError cause) {
  if (dieOnce_.exchange(true)) return ErrSessionClosed();
  Perish(std::move(cause));
  return {};
}

void SessionImpl::Perish(MuxError cause) {
  log_.Info("Session dies", {{"err", cause.Err()}});
  dieErr_ = std::move(cause);
  dead_ = true;
  transport_->Close();
  for (Condition* waiters :
       {&deadCond_, &acceptCond_, &ntpCond_, &room_, &work_, &settingsCond_, &pingerCond_}) {
    waiters->NotifyAll();
  }
  // Queued frames are dropped; the one being written ends as the transport
  // closes.
  std::deque<WriteItem> dropped;
  dropped.swap(queue_);
  for (WriteItem& item : dropped) Done(item, ErrSessionClosed());
  log_.Debug("Close the streams", {{"streams", StreamsText()}});
  for (auto& [id, stream] : streams_.Snapshot()) {
    log_.Debug("Close stream", {{"streamid", id}});
    stream->CloseWith(ErrSessionClosed());
    RemoveStream(id, stream.get());
  }
  accept_.clear();
}

asio::awaitable<void> SessionImpl::Dead() {
  auto self = shared_from_this();
  auto wait = [](SessionImpl& session) -> asio::awaitable<void> {
    while (!session.dead_) co_await session.deadCond_.Wait();
  };
  co_await RunOn(strand_, wait(*this));
}

asio::awaitable<MuxError> SessionImpl::Wait() {
  auto self = shared_from_this();
  auto wait = [](SessionImpl& session) -> asio::awaitable<MuxError> {
    while (!session.dead_) co_await session.deadCond_.Wait();
    co_return session.dieErr_;
  };
  co_return co_await RunOn(strand_, wait(*this));
}

// --- streams ---

void SessionImpl::AddStream(const std::shared_ptr<StreamImpl>& stream) {
  if (dead_) {
    stream->CloseWith(ErrSessionClosed());
    return;
  }
  streams_.Set(stream->Id(), stream);
  if (stream->CountsTowardCap()) ++peerStreams_;
}

void SessionImpl::RemoveStream(frame::StreamId id, const StreamImpl* stream) {
  auto entry = streams_.Get(id);
  if (entry.get() != stream) return;
  streams_.Delete(id);
  if (entry->StopCounting()) --peerStreams_;
  log_.Debug("Removed a stream", {{"id", id}, {"streams", StreamsText()}});
}

asio::awaitable<std::shared_ptr<Stream>> SessionImpl::OpenStream(std::string clsType,
                                                                 std::string clsId,
                                                                 std::string orvId, bool active,
                                                                 MuxError& err) {
  auto self = shared_from_this();
  co_return co_await RunOn(
      strand_, OpenHere(std::move(clsType), std::move(clsId), std::move(orvId), 0, active, err));
}

asio::awaitable<std::shared_ptr<Stream>> SessionImpl::OpenLinkedStream(const Stream& stream,
                                                                       bool active, MuxError& err) {
  auto self = shared_from_this();
  co_return co_await RunOn(strand_, OpenHere(stream.ClsType(), stream.UserId(), stream.DeviceId(),
                                             stream.Id(), active, err));
}

asio::awaitable<std::shared_ptr<Stream>> SessionImpl::OpenHere(std::string clsType,
                                                               std::string clsId, std::string orvId,
                                                               frame::StreamId linked, bool active,
                                                               MuxError& err) {
  err = {};
  // Room first: from here to the queued OPEN nothing waits, so the stream
  // cannot miss the session's end and its OPEN precedes all its frames.
  bool room = co_await WaitRoom();
  if (!room) {
    err = ErrSessionClosed();
    co_return nullptr;
  }
  // Ids of the peer's live streams are passed over, so that ids never collide;
  // once exhausted, the counter stays where it is and cannot wrap.
  while (lastId_ <= frame::kMaxStreamId - 2 && streams_.Get(lastId_ + 2)) lastId_ += 2;
  if (lastId_ > frame::kMaxStreamId - 2) {
    err = ErrStreamsExhausted();
    co_return nullptr;
  }
  lastId_ += 2;
  frame::StreamId id = lastId_;
  auto open = std::make_unique<frame::Open>();
  if (Error packErr = open->Pack(id, clsType, clsId, orvId, linked, active, linked != 0)) {
    err = packErr;
    co_return nullptr;
  }
  auto stream =
      std::make_shared<StreamImpl>(shared_from_this(), id, std::move(clsType), std::move(clsId),
                                   std::move(orvId), config_.MaxWindowSize, peerWindowSize_, false);
  AddStream(stream);
  log_.Info(linked ? "Open a new linked stream" : "Open a new stream",
            {{"id", id}, {"clstype", stream->ClsType()}, {"streams", StreamsText()}});
  queue_.push_back({WriteItem::Kind::Queued, std::move(open), nullptr});
  ++queued_;
  work_.NotifyAll();
  co_return stream;
}

asio::awaitable<std::shared_ptr<Stream>> SessionImpl::AcceptStream(MuxError& err) {
  auto self = shared_from_this();
  auto accept = [](SessionImpl& session,
                   MuxError& err) -> asio::awaitable<std::shared_ptr<Stream>> {
    err = {};
    for (;;) {
      if (session.dead_) {
        err = session.dieErr_;
        co_return nullptr;
      }
      if (!session.accept_.empty()) {
        auto stream = std::move(session.accept_.front());
        session.accept_.pop_front();
        co_return stream;
      }
      co_await session.acceptCond_.Wait();
    }
  };
  co_return co_await RunOn(strand_, accept(*this, err));
}

// --- queueing frames ---

asio::awaitable<bool> SessionImpl::WaitRoom() {
  while (!dead_ && queued_ >= config_.WriteFrameQueueDepth) co_await room_.Wait();
  co_return !dead_;
}

asio::awaitable<MuxError> SessionImpl::Queue(std::unique_ptr<frame::Frame> frame) {
  bool room = co_await WaitRoom();
  if (!room) co_return ErrSessionClosed();
  queue_.push_back({WriteItem::Kind::Queued, std::move(frame), nullptr});
  ++queued_;
  work_.NotifyAll();
  log_.Debug("writeFrames", {{"queuelen", queue_.size()}});
  co_return MuxError{};
}

asio::awaitable<bool> SessionImpl::AppendData(const frame::Data& data) {
  if (dead_ || !queue_.empty() || framer_.Added() >= kBatchBytes) co_return false;
  const bool alone = framer_.Added() == 0;
  framer_.AddData(data);
  // The writer writes the batch once the tasks ready before it have run:
  // with many busy streams their frames then leave in one write, not in a
  // write each (a batch on its way takes the writer round again after it).
  work_.NotifyAll();
  // The first frame of a batch waits for the writer's turn: a lone stream's
  // frame then leaves before its relay goes on to the source (one stream
  // moves a window per round trip, so its frames must not wait there), and
  // the frames appended meanwhile leave with it.
  if (alone) co_await asio::post(strand_, asio::use_awaitable);
  co_return true;
}

asio::awaitable<bool> SessionImpl::QueueData(const std::shared_ptr<StreamImpl>& stream) {
  bool room = co_await WaitRoom();
  if (!room) co_return false;
  queue_.push_back({WriteItem::Kind::Data, nullptr, stream});
  ++queued_;
  work_.NotifyAll();
  co_return true;
}

void SessionImpl::QueueStreamFrame(WriteItem::Kind kind, std::shared_ptr<StreamImpl> stream) {
  if (dead_) {
    WriteItem item{kind, nullptr, std::move(stream)};
    Done(item, ErrSessionClosed());
    return;
  }
  queue_.push_back({kind, nullptr, std::move(stream)});
  work_.NotifyAll();
}

MuxError SessionImpl::Refuse(frame::StreamId id, ErrorCode code) {
  auto close = std::make_unique<frame::Close>();
  if (Error packErr = close->Pack(id, code)) {
    return MuxError::New(ErrCodeInternal,
                         "failed to pack accept overflow CLOSE: " + packErr.Text());
  }
  // The peer that opens streams faster than their refusals can be written
  // gets no answer for the rest (its own limits apply to those); the streams
  // within the cap are not its to end.
  if (control_ >= config_.ControlQueueDepth) {
    log_.Debug("Refused a stream without answer", {{"id", id}, {"code", code}});
    return {};
  }
  queue_.push_back({WriteItem::Kind::Control, std::move(close), nullptr});
  ++control_;
  work_.NotifyAll();
  return {};
}

asio::awaitable<MuxError> SessionImpl::SendInfo(std::string clsType, std::string userId,
                                                std::string deviceId, std::string protocolInfo,
                                                bool active, bool deleted) {
  auto self = shared_from_this();
  auto info = std::make_unique<frame::Info>();
  if (Error packErr = info->Pack(0, clsType, userId, deviceId, protocolInfo, active, deleted)) {
    co_return packErr;
  }
  std::unique_ptr<frame::Frame> frame = std::move(info);
  co_return co_await RunOn(strand_, Queue(std::move(frame)));
}

asio::awaitable<MuxError> SessionImpl::SendNtp(std::vector<std::uint8_t> packet, bool ack) {
  auto self = shared_from_this();
  auto ntp = std::make_unique<frame::Ntp>();
  if (Error packErr = ntp->Pack(0, ack, packet)) co_return packErr;
  std::unique_ptr<frame::Frame> frame = std::move(ntp);
  co_return co_await RunOn(strand_, Queue(std::move(frame)));
}

asio::awaitable<MuxError> SessionImpl::SendSettings(bool start) {
  auto self = shared_from_this();
  co_return co_await RunOn(strand_, SendSettingsHere(start));
}

asio::awaitable<MuxError> SessionImpl::SendSettingsHere(bool start) {
  auto settings = std::make_unique<frame::Settings>();
  if (Error packErr = settings->Pack(0, start, false, config_.MaxWindowSize)) co_return packErr;
  std::unique_ptr<frame::Frame> frame = std::move(settings);
  MuxError queued = co_await Queue(std::move(frame));
  if (queued) co_return queued;
  auto deadline = Clock::now() + config_.SettingsAckTimeout;
  for (;;) {
    if (settingsAcked_) {
      settingsAcked_ = false;
      co_return MuxError{};
    }
    if (dead_) co_return MuxError{};
    bool inTime = co_await settingsCond_.WaitUntil(deadline);
    if (!inTime && !settingsAcked_ && !dead_) {
      log_.Error("Settings ack timeout");
      co_return Error::New("settings ack timeout");
    }
  }
}

asio::awaitable<std::vector<std::uint8_t>> SessionImpl::WaitNtp(std::chrono::milliseconds timeout,
                                                                bool& ack, MuxError& err) {
  auto self = shared_from_this();
  co_return co_await RunOn(strand_, WaitNtpHere(timeout, ack, err));
}

asio::awaitable<std::vector<std::uint8_t>> SessionImpl::WaitNtpHere(
    std::chrono::milliseconds timeout, bool& ack, MuxError& err) {
  err = {};
  auto deadline = timeout.count() > 0 ? Clock::now() + timeout : Clock::time_point::max();
  for (;;) {
    if (!ntp_.empty()) {
      NtpPacket packet = std::move(ntp_.front());
      ntp_.pop_front();
      ack = packet.ack;
      co_return std::move(packet.data);
    }
    if (dead_) {
      err = dieErr_;
      co_return std::vector<std::uint8_t>{};
    }
    bool inTime = co_await ntpCond_.WaitUntil(deadline);
    if (!inTime && ntp_.empty() && !dead_) {
      err = Error::New("Timeout");
      co_return std::vector<std::uint8_t>{};
    }
  }
}

// --- the reader ---

asio::awaitable<void> SessionImpl::Reader() {
  auto self = shared_from_this();
  try {
    log_.Debug("Started the reader");
    while (!dead_) {
      Error readErr;
      auto frame = co_await framer_.ReadFrame(readErr);
      if (!frame) {
        Die(FromFrameError(readErr));
        break;
      }
      const frame::Frame& base = frame::Base(*frame);
      // Per frame: the record's pairs are not even made unless written.
      if (Logger::Enabled(Level::Debug)) {
        log_.Debug("Got a frame", {{"str", base.StreamId()},
                                   {"type", frame::TypeName(base.Type())},
                                   {"frm", FrameText(base)}});
      }
      // Each record has its own handling: what the session does follows
      // from the record read, an unknown frame's included.
      auto handling = std::visit([this](auto* record) { return Handle(*record); }, *frame);
      MuxError handled = co_await std::move(handling);
      if (handled) {
        Die(std::move(handled));
        break;
      }
    }
  } catch (const std::exception& e) {
    Die(MuxError::New(ErrCodeInternal, std::string("reader() panic: ") + e.what()));
  }
  platform::log::Root().Debug("Stopped", {{"prefix", "reader()"}});
}

asio::awaitable<MuxError> SessionImpl::Handle(frame::Data& data) {
  if (auto stream = streams_.Get(data.StreamId())) co_return co_await stream->HandleData(data);
  co_return co_await data.Reader().Discard();
}

asio::awaitable<MuxError> SessionImpl::Handle(frame::Close& close) {
  if (auto stream = streams_.Get(close.StreamId())) {
    stream->HandleClose(close);
    RemoveStream(close.StreamId(), stream.get());
  }
  co_return MuxError{};
}

asio::awaitable<MuxError> SessionImpl::Handle(frame::Settings& settings) {
  if (!settings.Ack()) co_return HandleSettings(settings);
  settingsAcked_ = true;
  settingsCond_.NotifyAll();
  co_return MuxError{};
}

asio::awaitable<MuxError> SessionImpl::Handle(frame::Ping& ping) {
  if (ping.Ack()) {
    pingAcked_ = true;
    pingerCond_.NotifyAll();
  } else {
    pingAckDue_ = true;
    pingAckValue_ = ping.Data();
    work_.NotifyAll();
  }
  co_return MuxError{};
}

asio::awaitable<MuxError> SessionImpl::Handle(frame::Ntp& ntp) {
  if (ntp_.size() < config_.NtpBacklog) {
    ntp_.push_back({ntp.Ack(), ntp.Bytes()});
    ntpCond_.NotifyAll();
  }
  co_return MuxError{};
}

asio::awaitable<MuxError> SessionImpl::Handle(frame::WndInc& wndInc) {
  if (auto stream = streams_.Get(wndInc.StreamId())) stream->HandleWndInc(wndInc);
  co_return MuxError{};
}

asio::awaitable<MuxError> SessionImpl::Handle(frame::Info&) {
  log_.Info("Ignore Info frame");
  co_return MuxError{};
}

// Its body has been read past: nothing else belongs to it.
asio::awaitable<MuxError> SessionImpl::Handle(frame::Unknown&) { co_return MuxError{}; }

asio::awaitable<MuxError> SessionImpl::Handle(frame::Open& open) {
  frame::StreamId id = open.StreamId();
  // No stream can have such an id, and no CLOSE can name it.
  if (id > frame::kMaxStreamId) co_return MuxError{};
  // A second OPEN of a live id must not take over its stream.
  if (streams_.Get(id)) co_return Refuse(id, ErrCodeProtocol);
  if (peerStreams_ >= config_.MaxPeerStreams) co_return Refuse(id, ErrCodeAcceptQueueFull);
  auto stream =
      std::make_shared<StreamImpl>(shared_from_this(), id, open.ClsType(), open.ClsId(),
                                   open.OrvId(), config_.MaxWindowSize, peerWindowSize_, true);
  if (open.Linked()) stream->SetLinkedStream(open.LinkedStrmId());
  AddStream(stream);
  if (accept_.size() >= config_.AcceptBacklog) {
    asio::steady_timer pause(strand_, std::chrono::milliseconds(1));
    boost::system::error_code ignored;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (dead_) co_return MuxError{};
    if (accept_.size() >= config_.AcceptBacklog) {
      // Refused streams leave the table at once: the peer forgets them too.
      stream->CloseWith(ErrStreamClosed());
      RemoveStream(id, stream.get());
      co_return Refuse(id, ErrCodeAcceptQueueFull);
    }
  }
  accept_.push_back(std::move(stream));
  acceptCond_.NotifyAll();
  co_return MuxError{};
}

MuxError SessionImpl::HandleSettings(const frame::Settings& settings) {
  // A SETTINGS frame without the window setting keeps the current window.
  if (settings.HasInitialWndSize()) peerWindowSize_ = settings.InitialWndSize();
  log_.Info("Set the peer window size", {{"wndsize", peerWindowSize_}});
  ++settingsAcks_[settings.Start() ? 1 : 0];
  work_.NotifyAll();
  if (!settings.Start()) return {};
  for (auto& [id, stream] : streams_.Snapshot()) {
    stream->CloseWith(ErrStreamClosed());
    RemoveStream(id, stream.get());
  }
  // Ids go on from the highest one used: a CLOSE of an old stream may still
  // be on its way, and must not reach the peer after the OPEN of a new
  // stream that would have the same id.
  if (!std::exchange(firstStart_, true)) return {};
  log_.Info("Received an additional start settings frame. Resend a start settings frame");
  if (config_.StartSettingsHandler) {
    auto handler = config_.StartSettingsHandler();
    Spawn(strand_, std::move(handler), "StartSettingsHandler");
  }
  return {};
}

// --- the writer ---

frame::Frame* SessionImpl::Next(WriteItem& item, MuxError& err) {
  err = {};
  for (bool start : {true, false}) {
    if (settingsAcks_[start ? 1 : 0] > 0) {
      --settingsAcks_[start ? 1 : 0];
      (void)settingsAck_.Pack(0, start, true, 0);
      item = {WriteItem::Kind::Queued, nullptr, nullptr};
      return &settingsAck_;
    }
  }
  if (std::exchange(pingAckDue_, false)) {
    (void)pingAck_.Pack(0, true, pingAckValue_);
    item = {WriteItem::Kind::Queued, nullptr, nullptr};
    return &pingAck_;
  }
  if (std::exchange(pingDue_, false)) {
    (void)ping_.Pack(0, false, pingValue_);
    item = {WriteItem::Kind::Queued, nullptr, nullptr};
    return &ping_;
  }
  if (queue_.empty()) return nullptr;
  item = std::move(queue_.front());
  queue_.pop_front();
  switch (item.kind) {
    case WriteItem::Kind::Queued:
    case WriteItem::Kind::Control:
      return item.owned.get();
    case WriteItem::Kind::Data:
      return &item.stream->DataFrame();
    case WriteItem::Kind::Reset:
      if (Error packErr = close_.Pack(item.stream->Id(), item.stream->ResetCode())) {
        err = MuxError::New(ErrCodeInternal, "failed to pack RST frame: " + packErr.Text());
        return nullptr;
      }
      return &close_;
    case WriteItem::Kind::WndInc: {
      std::uint32_t increment = item.stream->TakeWindowUpdate();
      if (increment == 0) return nullptr;  // nothing left to give back
      if (Error packErr = wndInc_.Pack(item.stream->Id(), increment)) {
        err = MuxError::New(ErrCodeInternal, "failed to pack WNDINC frame: " + packErr.Text());
        return nullptr;
      }
      return &wndInc_;
    }
  }
  return nullptr;
}

void SessionImpl::Done(WriteItem& item, const MuxError& result) {
  switch (item.kind) {
    case WriteItem::Kind::Queued:
      if (item.owned) {
        --queued_;
        room_.NotifyAll();
      }
      break;
    case WriteItem::Kind::Data:
      --queued_;
      room_.NotifyAll();
      item.stream->DataDone(result);
      break;
    case WriteItem::Kind::Control:
      --control_;
      break;
    case WriteItem::Kind::Reset:
      item.stream->ResetDone();
      // The peer knows of the end now: the stream stays in the table only to
      // absorb what the peer sent before it.
      if (item.stream->StopCounting()) --peerStreams_;
      break;
    case WriteItem::Kind::WndInc:
      break;
  }
}

asio::awaitable<void> SessionImpl::Writer() {
  auto self = shared_from_this();
  // The frames ready when the writer comes round leave in one write of the
  // transport (up to kBatchBytes and one frame more): with many streams, or
  // window updates and acks beside DATA, a system call per frame would cost
  // more than the frames' bytes.
  std::vector<WriteItem> batch;
  try {
    while (!dead_) {
      MuxError failed;
      while (!failed && framer_.Added() < kBatchBytes) {
        WriteItem item{WriteItem::Kind::Queued, nullptr, nullptr};
        frame::Frame* frame = Next(item, failed);
        if (frame == nullptr) {
          if (failed) batch.push_back(std::move(item));
          if (failed || !(item.stream || item.owned)) break;
          continue;  // a window update with nothing left
        }
        if (Logger::Enabled(Level::Debug)) {
          log_.Debug("Write a frame", {{"str", frame->StreamId()},
                                       {"type", frame::TypeName(frame->Type())},
                                       {"frm", FrameText(*frame)}});
        }
        Error addErr = co_await framer_.Add(*frame);
        if (addErr) failed = FromFrameError(addErr);
        // A DATA frame's bytes are copied into the batch: its Write may go on
        // (its relay reads the next piece while this batch is written). A
        // failing write kills the session, which its next Write reports.
        if (!failed && item.kind == WriteItem::Kind::Data) {
          Done(item, MuxError{});
          continue;
        }
        batch.push_back(std::move(item));
      }
      if (batch.empty() && framer_.Added() == 0) {
        co_await work_.Wait();
        continue;
      }
      if (!failed) {
        Error writeErr = co_await framer_.Flush();
        if (writeErr) failed = FromFrameError(writeErr);
      }
      for (WriteItem& item : batch) Done(item, failed);
      batch.clear();
      if (failed) {
        Die(std::move(failed));
        break;
      }
    }
  } catch (const std::exception& e) {
    Die(MuxError::New(ErrCodeInternal, std::string("writer() panic: ") + e.what()));
  }
  for (WriteItem& item : batch) Done(item, ErrSessionClosed());
  platform::log::Root().Debug("Stopped", {{"prefix", "writer()"}});
}

// --- the pinger ---

asio::awaitable<void> SessionImpl::Pinger() {
  auto self = shared_from_this();
  auto next = Clock::now() + config_.PingInterval;
  while (!dead_) {
    // An ack with no PING outstanding only puts the next PING off.
    if (std::exchange(pingAcked_, false)) next = Clock::now() + config_.PingInterval;
    if (Clock::now() < next) {
      co_await pingerCond_.WaitUntil(next);
      continue;
    }
    // The PING goes to the writer at once, ahead of the queue, and the ack
    // is due PingAckTimeout from here: a PING that cannot even be written
    // (the far side reads nothing, the transport is full) is as unanswered
    // as one that is written and never acknowledged.
    pingValue_ = RandomBits();
    pingDue_ = true;
    work_.NotifyAll();
    auto deadline = Clock::now() + config_.PingAckTimeout;
    while (!dead_ && !pingAcked_) {
      bool inTime = co_await pingerCond_.WaitUntil(deadline);
      if (!inTime && !pingAcked_ && !dead_) {
        Die(Error::New("ping ack timeout"));
        co_return;
      }
    }
  }
}

}  // namespace orvane::connector::multiplex
