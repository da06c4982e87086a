/*
 * Reads the pickle index of a PyTorch checkpoint into a list of tensor descriptions, without
 * running any code the pickle names. Machine is a small stack interpreter that accepts only the
 * opcodes a state dictionary needs. Globals are limited to OrderedDict, _rebuild_tensor_v2 and
 * four torch storage classes. Persistent IDs become Storage values, and reducing
 * _rebuild_tensor_v2 checks a tensor's shape, strides and offset against its storage's element
 * count. The stop opcode expects a dictionary from string names to tensors and returns the tensors
 * in insertion order, while caps on the stack, memo, strings and storage sizes bound memory use.
 */
#include "asr/parakeet/PickleReader.h"

#include "asr/core/ByteReader.h"
#include "asr/core/Errors.h"

#include <cstdio>
#include <map>
#include <memory>
#include <utility>
#include <variant>

namespace parakeet {
namespace {

// Values are shared, so the memo and the stack can hold the same object; changing a memoized
// dictionary changes it everywhere it is held.
struct Value;
using ValuePtr = std::shared_ptr<Value>;

// The module and name read by the GLOBAL opcode; only allowed pairs are ever pushed.
struct Global {
    std::string module;
    std::string name;
};
// A storage named by a persistent ID: its element type, its key in the archive, and its length in
// elements.
struct Storage {
    StorageType type;
    std::string key;
    std::int64_t elements;
};
// Mark is pushed by '(' and consumed only by popToMark; pop rejects it as a value.
struct Mark { };
struct None { };
using Tuple = std::vector<ValuePtr>;
using Dict = std::vector<std::pair<ValuePtr, ValuePtr>>;

struct Value {
    std::variant<None, Mark, bool, std::int64_t, std::string, Tuple, Dict, Global, Storage, CheckpointTensor>
        v;
};

// Used for forms a weights file does not use, while malformed data is reported through
// throwDamaged.
[[noreturn]] void unsupported(const std::string& why)
{
    throw asr::ModelError("unsupported checkpoint: " + why);
}

// Limits that keep a hostile file from exhausting memory.
constexpr std::size_t kMaxStack = 1 << 16;
// The caps are 65536 stack slots, about a million memo entries, 1 MiB strings, 2^32 per dimension,
// and 2^36 elements per storage.
constexpr std::size_t kMaxMemo = 1 << 20;
constexpr std::size_t kMaxString = 1 << 20;
constexpr std::int64_t kMaxExtent = std::int64_t(1) << 32;
constexpr std::int64_t kMaxStorage = std::int64_t(1) << 36; // elements; far above any speech model

// Sets `type` only when it returns true, and only for the module "torch" with one of the four
// listed class names.
bool isStorageClass(const Global& g, StorageType& type)
{
    static const std::map<std::string, StorageType> classes
        = {{"FloatStorage", StorageType::Float32}, {"HalfStorage", StorageType::Float16},
            {"BFloat16Storage", StorageType::BFloat16}, {"LongStorage", StorageType::Int64}};
    if (g.module != "torch")
        return false;
    const auto it = classes.find(g.name);
    if (it == classes.end())
        return false;
    type = it->second;
    return true;
}

class Machine {
public:
    explicit Machine(std::span<const std::uint8_t> bytes)
        : in_(bytes)
    {
    }

    std::vector<CheckpointTensor> run();

private:
    // Every read fails with the given context once the input runs out; u16 is little-endian, so
    // bytes 0x34, 0x12 give 0x1234.
    std::uint8_t byte() { return in_.take(1, "the checkpoint index")[0]; }
    std::uint32_t u16() { return byte() | std::uint32_t(byte()) << 8; }
    std::string line();
    std::string text(std::size_t length);

    void push(Value value);
    ValuePtr pop();
    ValuePtr& top();
    std::vector<ValuePtr> popToMark();
    template <typename T> T& as(const ValuePtr& value, const char* what);
    std::int64_t integer(const ValuePtr& value, const char* what);

    void global();
    void persistentId();
    void reduce();
    void build();
    void setItems(std::vector<ValuePtr> items);
    void memoPut(std::uint32_t index);
    void memoGet(std::uint32_t index);
    std::int64_t long1();
    std::vector<std::int64_t> integers(const ValuePtr& tuple, const char* what);

    // The stack holds values in push order, and the memo maps the indices written by the put
    // opcodes to shared values.
    asr::ByteReader in_;
    std::vector<ValuePtr> stack_;
    std::map<std::uint32_t, ValuePtr> memo_;
};

// Reads up to a newline, which is consumed but not kept, and allows at most 256 characters.
std::string Machine::line()
{
    std::string out;
    for (std::uint8_t c = byte(); c != '\n'; c = byte()) {
        if (out.size() >= 256)
            asr::throwDamaged("a name in the checkpoint index is too long");
        out.push_back(char(c));
    }
    return out;
}

// The length is checked before any bytes are taken, so an oversized claim fails without a large
// allocation.
std::string Machine::text(std::size_t length)
{
    if (length > kMaxString)
        asr::throwDamaged("a string in the checkpoint index is too long");
    const auto raw = in_.take(length, "a string of the checkpoint index");
    return std::string(raw.begin(), raw.end());
}

void Machine::push(Value value)
{
    if (stack_.size() >= kMaxStack)
        asr::throwDamaged("the checkpoint index nests too deeply");
    stack_.push_back(std::make_shared<Value>(std::move(value)));
}

// Fails on an empty stack and on a mark, so callers always receive a real value.
ValuePtr Machine::pop()
{
    if (stack_.empty())
        asr::throwDamaged("the checkpoint index takes from an empty stack");
    ValuePtr value = std::move(stack_.back());
    stack_.pop_back();
    if (std::holds_alternative<Mark>(value->v))
        asr::throwDamaged("the checkpoint index takes a mark as a value");
    return value;
}

// Unlike pop, top may return a mark; callers check its type through as<T>.
ValuePtr& Machine::top()
{
    if (stack_.empty())
        asr::throwDamaged("the checkpoint index takes from an empty stack");
    return stack_.back();
}

// Items are collected from the top down and reversed, so the stack mark, a, b yields {a, b}; the
// mark itself is consumed.
std::vector<ValuePtr> Machine::popToMark()
{
    std::vector<ValuePtr> items;
    while (true) {
        if (stack_.empty())
            asr::throwDamaged("the checkpoint index misses a mark");
        ValuePtr value = std::move(stack_.back());
        stack_.pop_back();
        if (std::holds_alternative<Mark>(value->v))
            break;
        items.push_back(std::move(value));
    }
    return {items.rbegin(), items.rend()};
}

// The returned reference points into the Value and is valid only while that Value is alive.
template <typename T> T& Machine::as(const ValuePtr& value, const char* what)
{
    if (auto* typed = std::get_if<T>(&value->v))
        return *typed;
    asr::throwDamaged(std::string("unexpected value for ") + what + " in the checkpoint index");
}

std::int64_t Machine::integer(const ValuePtr& value, const char* what)
{
    return as<std::int64_t>(value, what);
}

std::vector<std::int64_t> Machine::integers(const ValuePtr& tuple, const char* what)
{
    std::vector<std::int64_t> out;
    for (const ValuePtr& item : as<Tuple>(tuple, what))
        out.push_back(integer(item, what));
    return out;
}

// Rejects every global outside the allowed set before anything is pushed.
void Machine::global()
{
    Global g;
    g.module = line();
    g.name = line();
    StorageType type;
    const bool allowed = (g.module == "collections" && g.name == "OrderedDict")
        || (g.module == "torch._utils" && g.name == "_rebuild_tensor_v2") || isStorageClass(g, type);
    if (!allowed)
        unsupported("it refers to '" + g.module + "." + g.name + "', which a weights file never needs");
    push({std::move(g)});
}

// Expects the tuple ('storage', class, key, location, size); the location at index 3 is not read.
void Machine::persistentId()
{
    const Tuple id = as<Tuple>(pop(), "a storage reference");
    if (id.size() != 5 || as<std::string>(id[0], "a storage reference") != "storage")
        asr::throwDamaged("a storage reference of the checkpoint index is malformed");
    Storage storage;
    if (!isStorageClass(as<Global>(id[1], "a storage class"), storage.type))
        unsupported("a storage of an unknown type");
    storage.key = as<std::string>(id[2], "a storage key");
    storage.elements = integer(id[4], "a storage size");
    if (storage.elements < 0 || storage.elements > kMaxStorage)
        asr::throwDamaged("a storage has a negative or huge size");
    push({std::move(storage)});
}

// The arguments are popped first because they were pushed after the callable. An OrderedDict call
// yields an empty dictionary whatever its arguments. A tensor call needs at least four arguments,
// and any further ones are ignored.
void Machine::reduce()
{
    const ValuePtr args = pop();
    const Global callable = as<Global>(pop(), "a call");
    const Tuple& argv = as<Tuple>(args, "call arguments");
    if (callable.module == "collections") {
        push({Dict{}});
        return;
    }
    if (callable.name != "_rebuild_tensor_v2" || argv.size() < 4)
        unsupported(
            "it calls '" + callable.module + "." + callable.name + "' in a way a weights file never does");
    const Storage& storage = as<Storage>(argv[0], "a tensor's storage");
    CheckpointTensor tensor;
    tensor.storageKey = storage.key;
    tensor.type = storage.type;
    tensor.storageElements = storage.elements;
    tensor.offset = integer(argv[1], "a tensor's offset");
    tensor.shape = integers(argv[2], "a tensor's shape");
    tensor.stride = integers(argv[3], "a tensor's strides");
    // Ranks above 8 are rejected as well.
    if (tensor.shape.size() != tensor.stride.size() || tensor.shape.size() > 8)
        asr::throwDamaged("a tensor's shape and strides do not match");
    for (std::size_t i = 0; i < tensor.shape.size(); ++i)
        if (tensor.shape[i] < 0 || tensor.stride[i] < 0 || tensor.shape[i] > kMaxExtent)
            asr::throwDamaged("a tensor has a negative or huge extent");
    if (tensor.offset < 0)
        asr::throwDamaged("a tensor has a negative offset");
    // Dividing before multiplying keeps the running product at or below 2^36, so it cannot
    // overflow.
    std::int64_t count = 1;
    for (std::int64_t extent : tensor.shape) {
        if (extent > 0 && count > kMaxStorage / extent)
            asr::throwDamaged("a tensor has more elements than any storage may hold");
        count *= extent;
    }
    // For example, offset 10, shape {2, 3}, strides {3, 1} and 16 elements: 1 <= (15 - 10) / 3
    // moves last to 13, then 2 <= (15 - 13) / 1 moves it to 15, which is inside. With 15 elements
    // the second test, 2 <= 1, fails. Empty tensors skip this check, and dimensions with stride 0
    // add nothing.
    if (count > 0) {
        // The last element's index, built so that it never passes the storage's end (no overflow).
        std::int64_t last = tensor.offset;
        bool inside = last < storage.elements;
        for (std::size_t i = 0; inside && i < tensor.shape.size(); ++i) {
            const std::int64_t steps = tensor.shape[i] - 1;
            if (steps > 0 && tensor.stride[i] > 0) {
                inside = steps <= (storage.elements - 1 - last) / tensor.stride[i];
                if (inside)
                    last += steps * tensor.stride[i];
            }
        }
        if (!inside)
            asr::throwDamaged("a tensor reaches past the end of its storage");
    }
    push({std::move(tensor)});
}

// The popped state is discarded; the object below it must already be a dictionary.
void Machine::build()
{
    pop(); // the state: only an OrderedDict's _metadata, which nothing needs
    if (!std::holds_alternative<Dict>(top()->v))
        unsupported("it sets the state of an object other than a dictionary");
}

// Pairs are appended in order, so a repeated key is kept twice rather than replaced.
void Machine::setItems(std::vector<ValuePtr> items)
{
    if (items.size() % 2 != 0)
        asr::throwDamaged("a dictionary of the checkpoint index has a key without a value");
    Dict& dict = as<Dict>(top(), "a dictionary");
    for (std::size_t i = 0; i < items.size(); i += 2)
        dict.emplace_back(std::move(items[i]), std::move(items[i + 1]));
}

// Stores the top value itself, not a copy, and may overwrite an existing index even when the memo
// is full.
void Machine::memoPut(std::uint32_t index)
{
    if (memo_.size() >= kMaxMemo && !memo_.contains(index))
        asr::throwDamaged("the checkpoint index stores too many values");
    memo_[index] = top();
}

// Pushes the same shared value that was stored, under the same stack cap as push.
void Machine::memoGet(std::uint32_t index)
{
    const auto it = memo_.find(index);
    if (it == memo_.end())
        asr::throwDamaged("the checkpoint index refers to a value it never stored");
    if (stack_.size() >= kMaxStack)
        asr::throwDamaged("the checkpoint index nests too deeply");
    stack_.push_back(it->second);
}

// Reads a little-endian two's-complement integer of 0 to 8 bytes: 0xFF, 0x7F gives 32767, 0x00,
// 0x80 gives -32768, and length 0 gives 0.
std::int64_t Machine::long1()
{
    const std::uint8_t length = byte();
    if (length > 8)
        unsupported("an integer wider than 64 bits");
    const auto raw = in_.take(length, "an integer");
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < raw.size(); ++i)
        bits |= std::uint64_t(raw[i]) << (8 * i);
    if (length > 0 && length < 8 && (raw[length - 1] & 0x80))
        bits |= ~std::uint64_t(0) << (8 * length); // sign-extend
    return std::int64_t(bits);
}

// Loops until STOP; running out of input fails inside byte().
std::vector<CheckpointTensor> Machine::run()
{
    while (true) {
        const std::uint8_t op = byte();
        switch (op) {
        // Accepts protocol versions up to 5 and otherwise ignores the version byte.
        case 0x80: // PROTO
            if (byte() > 5)
                unsupported("a pickle protocol newer than 5");
            break;
        case 'c':
            global();
            break;
        case 'Q':
            persistentId();
            break;
        case 'R':
            reduce();
            break;
        case 'b':
            build();
            break;
        case '(':
            push({Mark{}});
            break;
        case 't':
            push({popToMark()});
            break;
        case ')':
            push({Tuple{}});
            break;
        // These opcodes build tuples of 1, 2 or 3 items, counted as op - 0x84 and filled from the
        // last item back.
        case 0x85:
        case 0x86:
        case 0x87: {
            Tuple items(std::size_t(op - 0x84));
            for (auto it = items.rbegin(); it != items.rend(); ++it)
                *it = pop();
            push({std::move(items)});
            break;
        }
        case '}':
            push({Dict{}});
            break;
        case 's': {
            ValuePtr value = pop();
            ValuePtr key = pop();
            setItems({std::move(key), std::move(value)});
            break;
        }
        case 'u':
            setItems(popToMark());
            break;
        // The length is read as an unsigned 32-bit value, and the bytes are kept without any UTF-8
        // check.
        case 'X': {
            const std::uint32_t length = in_.u32("a string length");
            push({text(length)});
            break;
        }
        // 'J' is a signed 32-bit integer, while 'K' and 'M' are unsigned 8-bit and 16-bit values.
        case 'J':
            push({std::int64_t(in_.i32("an integer"))});
            break;
        case 'K':
            push({std::int64_t(byte())});
            break;
        case 'M':
            push({std::int64_t(u16())});
            break;
        case 0x8a:
            push({long1()});
            break;
        case 0x88:
            push({true});
            break;
        case 0x89:
            push({false});
            break;
        case 'N':
            push({None{}});
            break;
        // 'q' and 'h' take one-byte memo indices; 'r' and 'j' take 32-bit ones.
        case 'q':
            memoPut(byte());
            break;
        case 'r':
            memoPut(in_.u32("a memo index"));
            break;
        case 'h':
            memoGet(byte());
            break;
        case 'j':
            memoGet(in_.u32("a memo index"));
            break;
        // The final value must be a dictionary whose keys are strings and whose values are all
        // tensors; any other entry fails the whole read.
        case '.': {
            const ValuePtr result = pop();
            std::vector<CheckpointTensor> tensors;
            for (const auto& [key, value] : as<Dict>(result, "the state dictionary")) {
                CheckpointTensor tensor = as<CheckpointTensor>(value, "a state-dictionary entry");
                tensor.name = as<std::string>(key, "a tensor name");
                tensors.push_back(std::move(tensor));
            }
            return tensors;
        }
        // Reports the rejected opcode in hexadecimal, e.g. 0x8c.
        default:
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x", op);
            unsupported(std::string("pickle opcode ") + hex + " is outside what a weights file uses");
        }
    }
}

} // namespace

// The size of one element in bytes; the return after the switch yields 4 for a value outside the
// enum.
std::size_t elementSize(StorageType type)
{
    switch (type) {
    case StorageType::Float32:
        return 4;
    case StorageType::Float16:
    case StorageType::BFloat16:
        return 2;
    case StorageType::Int64:
        return 8;
    }
    return 4;
}

// Multiplies the extents without an overflow check. An empty shape gives 1 and any zero extent
// gives 0; reduce keeps parsed shapes within 2^36 elements.
std::int64_t CheckpointTensor::elementCount() const
{
    std::int64_t count = 1;
    for (std::int64_t extent : shape)
        count *= extent;
    return count;
}

// Checks for row-major order from the last dimension backwards, skipping dimensions of extent 1:
// shape {2, 3} with strides {3, 1} passes, and with strides {1, 2} it fails.
bool CheckpointTensor::isContiguous() const
{
    std::int64_t expected = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (shape[i] != 1 && stride[i] != expected)
            return false;
        expected *= shape[i];
    }
    return true;
}

std::vector<CheckpointTensor> readCheckpointIndex(std::span<const std::uint8_t> pickle)
{
    return Machine(pickle).run();
}

} // namespace parakeet
