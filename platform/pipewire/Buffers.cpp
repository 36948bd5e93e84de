// Buffer records, checked frames and leases: no number a peer sends is read from before it is
// compared with the memory that really exists.
#include "platform/pipewire/Buffers.h"

#include <algorithm>

#include <pipewire/pipewire.h>

namespace tavelin::pipewire {

namespace {

using Holder = std::shared_ptr<BufferRecord>;

// The user_data of a pw_buffer points to a heap-allocated shared_ptr, not to the record itself, so
// a lease can copy the pointer and keep the record after the stream has removed the buffer. Null
// when no record was attached.
Holder* holderOf(pw_buffer* b) { return b ? static_cast<Holder*>(b->user_data) : nullptr; }

}  // namespace

BufferRecord* BufferRecord::of(pw_buffer* b) {
  auto* h = holderOf(b);
  return h ? h->get() : nullptr;
}

// Null comes back only when there is no buffer. A block that cannot be read leaves an empty entry
// in `blocks_`, which keeps its indexes equal to those of `datas`, and the record is attached all
// the same.
BufferRecord* BufferRecord::adopt(pw_buffer* b, std::string& why) {
  if (!b || !b->buffer) return nullptr;
  auto rec = Holder(new BufferRecord(b));
  spa_buffer* buf = b->buffer;
  rec->blocks_.resize(buf->n_datas);
  for (uint32_t i = 0; i < buf->n_datas; ++i) {
    const spa_data& d = buf->datas[i];
    std::string error;
    if (d.type == SPA_DATA_MemFd) {
      rec->blocks_[i] = media::SharedMapping::map(int(d.fd), d.mapoffset, d.maxsize, false, error);
    } else if (d.type == SPA_DATA_MemPtr) {
      rec->blocks_[i] = media::SharedMapping::duplicate(d.data, d.maxsize, error);
      // Such a block has no entry in `blocks_`: frame() reads it through `d.data`, but lend()
      // turns it down, since nothing of ours would keep the memory.
      if (!rec->blocks_[i]) error.clear();  // still readable through the stream's own pointer
    } else {
      error = "búfer de un tipo de memoria que no se lee";
    }
    // The first refusal is the one kept; later blocks do not overwrite it.
    if (!error.empty() && rec->refusal_.empty()) rec->refusal_ = error;
  }
  why = rec->refusal_;
  b->user_data = new Holder(rec);
  return rec.get();
}

bool BufferRecord::allocate(pw_buffer* b, size_t blockBytes, std::string& why) {
  if (!b || !b->buffer) return false;
  auto rec = Holder(new BufferRecord(b));
  spa_buffer* buf = b->buffer;
  for (uint32_t i = 0; i < buf->n_datas; ++i) {
    spa_data& d = buf->datas[i];
    // Here the type holds the kinds of memory the peer takes.
    if (d.type != SPA_ID_INVALID && !(d.type & (1u << SPA_DATA_MemFd))) {
      why = "el otro lado no acepta memoria compartida";
      return false;
    }
    auto mem = media::MemfdBuffer::create("tavelin-frame", blockBytes, why);
    if (!mem) return false;
    // From here the field names one memory type and is no longer a mask of accepted ones.
    d.type = SPA_DATA_MemFd;
    d.flags = SPA_DATA_FLAG_READWRITE;
    d.fd = mem->fd();
    d.mapoffset = 0;
    d.maxsize = uint32_t(blockBytes);
    d.data = mem->data();
    // One entry per block, in order, so writable() can use the block number as index.
    rec->owned_.push_back(std::move(mem));
  }
  // Attached only once every block has its memory; the early returns leave user_data as it was.
  b->user_data = new Holder(rec);
  return true;
}

// Drops the stream's reference only. A lease that still holds the record sees `alive_` false and
// does not queue a buffer that is gone.
void BufferRecord::release(pw_buffer* b) {
  auto* h = holderOf(b);
  if (!h) return;
  (*h)->alive_ = false;
  delete h;
  b->user_data = nullptr;
}

std::shared_ptr<media::SharedMapping> BufferRecord::mapping(uint32_t block) const {
  return block < blocks_.size() ? blocks_[block] : nullptr;
}

// `bytes` may be null, and is left untouched when no memory is found.
uint8_t* BufferRecord::writable(uint32_t block, size_t* bytes) const {
  spa_buffer* buf = buffer_->buffer;
  if (block >= buf->n_datas) return nullptr;
  if (block < owned_.size()) {
    if (bytes) *bytes = owned_[block]->size();
    return owned_[block]->data();
  }
  const spa_data& d = buf->datas[block];
  if (!d.data) return nullptr;
  if (bytes) *bytes = d.maxsize;
  return static_cast<uint8_t*>(d.data);
}

void BufferRecord::setChunk(uint32_t block, uint32_t offset, uint32_t size, int32_t stride) {
  spa_buffer* buf = buffer_->buffer;
  if (block >= buf->n_datas || !buf->datas[block].chunk) return;
  spa_chunk* c = buf->datas[block].chunk;
  c->offset = offset;
  c->size = size;
  c->stride = stride;
  // Buffers are reused, so flags left from an earlier round, such as the corrupted mark, must go.
  c->flags = 0;
}

std::optional<media::RawFrame> BufferRecord::frame(const media::VideoFormat& format,
                                                   std::string& why) const {
  const spa_buffer* buf = buffer_->buffer;
  if (!buf || buf->n_datas == 0) {
    why = "búfer sin datos";
    return std::nullopt;
  }
  media::RawFrame out;
  out.format = format;
  const int planes = media::planeCount(format.format);
  // Planes are read from separate blocks only when there are enough of them: a two-plane format in
  // one block gives a single Plane, in three blocks it gives two.
  out.planeCount = planes > 1 && int(buf->n_datas) >= planes ? planes : 1;
  for (int i = 0; i < out.planeCount; ++i) {
    const spa_data& d = buf->datas[i];
    const uint8_t* base = nullptr;
    size_t size = 0;
    if (auto m = mapping(uint32_t(i))) {
      base = m->data();
      size = m->size();
    } else if (d.type == SPA_DATA_MemPtr && d.data) {
      base = static_cast<const uint8_t*>(d.data);
      size = d.maxsize;
    }
    if (!base) {
      why = refusal_.empty() ? "búfer sin memoria legible" : refusal_;
      return std::nullopt;
    }
    const spa_chunk* c = d.chunk;
    if (!c || (c->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
      why = "búfer marcado como dañado";
      return std::nullopt;
    }
    // Subtracting after the first test cannot wrap, whereas a 32-bit offset + size could. With a
    // block of 4096 and offset 4000, a size of 200 is refused because only 96 bytes remain.
    if (c->offset > size || c->size > size - c->offset) {
      why = "el búfer dice tener más datos de los que caben en él";
      return std::nullopt;
    }
    if (c->stride < 0) {
      why = "búfer de filas de paso negativo";
      return std::nullopt;
    }
    size_t bytes = c->size;
    if (bytes == 0) {
      if (format.format == media::FrameFormat::MJPEG) {
        why = "fotograma vacío";
        return std::nullopt;
      }
      bytes = size - c->offset;  // a producer that does not say: the rest of the block
    }
    // A Plane is a bare pointer: it stays good only while the record keeps its mapping, or the
    // stream its own memory.
    out.planes[size_t(i)] = media::Plane{base + c->offset, bytes, int(c->stride)};
  }
  return out;
}

// Shared by the lender and its leases, so a picture released after the lender has gone still finds
// the lock and the counters.
struct BufferLender::State {
  std::shared_ptr<Connection> connection;
  pw_stream* stream = nullptr;  // null once the lender is gone
  int reserve = 2;
  int count = 0;
  int lent = 0;
};

BufferLender::BufferLender(Stream& stream, int reserve) : state_(std::make_shared<State>()) {
  state_->connection = stream.connection();
  state_->stream = stream.raw();
  state_->reserve = reserve;
}

BufferLender::~BufferLender() { close(); }

void BufferLender::close() {
  Lock lock(*state_->connection);
  state_->stream = nullptr;
}

void BufferLender::added(pw_buffer*) { ++state_->count; }

// Must run before BufferRecord::release(), which clears the user_data this lookup needs. Clearing
// `lent_` here keeps the lease from lowering the count a second time.
void BufferLender::removed(pw_buffer* b) {
  --state_->count;
  if (auto* rec = BufferRecord::of(b); rec && rec->lent_) {
    rec->lent_ = false;
    --state_->lent;
  }
}

int BufferLender::lentOut() const {
  Lock lock(*state_->connection);
  return state_->lent;
}

std::shared_ptr<const void> BufferLender::lend(pw_buffer* b) {
  auto* h = holderOf(b);
  if (!h || !state_->stream) return nullptr;
  Holder rec = *h;
  auto block = rec->mapping(0);
  // Buffers held for good still leave the stream half of them: with fewer it stutters.
  const int keep = std::max(state_->reserve, (state_->count + 1) / 2);
  // With 8 buffers and a reserve of 2, `keep` is 4: the fourth loan passes (3 + 4 < 8) and the
  // fifth does not. With 2 buffers none is lent.
  if (!block || rec->lent_ || state_->lent + keep >= state_->count) return nullptr;
  rec->lent_ = true;
  ++state_->lent;
  struct Lease {
    std::shared_ptr<State> state;
    Holder rec;
  };
  auto lease = std::shared_ptr<Lease>(new Lease{state_, rec}, [](Lease* l) {
    {
      // The last holder may let go on any thread, hence the lock around the flags and the queue
      // call.
      Lock lock(*l->state->connection);
      if (l->rec->alive_ && l->rec->lent_) {
        l->rec->lent_ = false;
        --l->state->lent;
        if (l->state->stream) pw_stream_queue_buffer(l->state->stream, l->rec->buffer_);
      }
    }
    // Outside the locked block, because the lease may hold the last reference to the connection,
    // whose lock must be released before it is destroyed.
    delete l;
  });
  // The picture's pointer keeps the lease, the lease the record, the record the mapping.
  return std::shared_ptr<const void>(lease, block->data());
}

}  // namespace tavelin::pipewire
