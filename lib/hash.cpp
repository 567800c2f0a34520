/*
 * A chained hash table of caller data pointers stored under key copies the table owns, plus five
 * key kinds. Insert, find and delete each reduce the key's hash modulo size to pick a chain, then
 * walk it with the eq callback. Each ht_create_* helper binds one kind's copy, equality and hash
 * functions.
 */
#include "hash.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Throws std::bad_alloc when an allocation fails; a size below 1 gives null, with the record
// released first.
hashtable* ht_create(int size, ht_keycp cp, ht_keyeq eq, ht_key2hash hash) {
  hashtable* table = static_cast<hashtable*>(malloc(sizeof(hashtable)));
  if (table == nullptr) throw std::bad_alloc();
  if (size < 1) {
    free(table);
    return nullptr;
  }
  table->table = static_cast<ht_bucket**>(malloc(sizeof(ht_bucket*) * static_cast<size_t>(size)));
  if (table->table == nullptr) {
    free(table);
    throw std::bad_alloc();
  }
  for (int i = 0; i < size; ++i) table->table[i] = nullptr;
  table->size = size;
  table->nentries = 0;
  table->ninsertions = 0;
  table->nfilled = 0;
  table->cp = cp;
  table->eq = eq;
  table->hash = hash;
  return table;
}

void ht_destroy(hashtable* table) {
  if (table == nullptr) return;
  for (int i = 0; i < table->size; ++i) {
    ht_bucket* b = table->table[i];
    while (b != nullptr) {
      ht_bucket* next = b->next;
      free(b->key);
      free(b);
      b = next;
    }
  }
  free(table->table);
  free(table);
}

void* ht_insert(hashtable* table, void* key, void* data) {
  // The unsigned modulo keeps the chain index in 0..size-1 for any hash value, including those of
  // negative int keys.
  unsigned int i = table->hash(key) % static_cast<unsigned int>(table->size);
  for (ht_bucket* b = table->table[i]; b != nullptr; b = b->next) {
    // A match needs eq to return exactly 1; the key kinds below return the 0 or 1 of a comparison.
    if (table->eq(key, b->key) == 1) {
      void* old = b->data;
      b->data = data;
      // An existing key keeps its stored copy and nentries stays the same; only the data and the
      // insertion stamp change, and the old data is returned so the caller can release it.
      b->id = table->ninsertions++;
      return old;
    }
  }
  ht_bucket* bucket = static_cast<ht_bucket*>(malloc(sizeof(ht_bucket)));
  if (bucket == nullptr) throw std::bad_alloc();
  // The copy is released with free by ht_delete and ht_destroy, so cp must allocate it with
  // malloc.
  bucket->key = table->cp(key);
  bucket->data = data;
  bucket->id = table->ninsertions++;
  bucket->next = table->table[i];
  // nfilled counts the chains that are not empty, so it grows only when this chain was empty
  // before.
  if (table->table[i] == nullptr) table->nfilled++;
  table->table[i] = bucket;
  table->nentries++;
  return nullptr;
}

void* ht_find(hashtable* table, void* key) {
  unsigned int i = table->hash(key) % static_cast<unsigned int>(table->size);
  for (ht_bucket* b = table->table[i]; b != nullptr; b = b->next)
    if (table->eq(key, b->key) == 1) return b->data;
  return nullptr;
}

void* ht_delete(hashtable* table, void* key) {
  unsigned int i = table->hash(key) % static_cast<unsigned int>(table->size);
  ht_bucket* prev = nullptr;
  for (ht_bucket* b = table->table[i]; b != nullptr; prev = b, b = b->next) {
    if (table->eq(key, b->key) != 1) continue;
    if (prev == nullptr)
      table->table[i] = b->next;
    else
      prev->next = b->next;
    // This is checked after unlinking: the chain's head is null only when b was its only bucket.
    if (table->table[i] == nullptr) table->nfilled--;
    void* data = b->data;
    free(b->key);
    free(b);
    table->nentries--;
    // Returns the data for the caller to release; the result is also null when the key is absent.
    return data;
  }
  return nullptr;
}

// Visits the buckets chain by chain, newest first within each chain, and passes only the data
// pointers.
void ht_process(hashtable* table, void (*func)(void*)) {
  for (int i = 0; i < table->size; ++i)
    for (ht_bucket* b = table->table[i]; b != nullptr; b = b->next) func(b->data);
}

int ht_getnentries(hashtable* table) { return table->nentries; }
int ht_getsize(hashtable* table) { return table->size; }
int ht_getnfilled(hashtable* table) { return table->nfilled; }

// Key kinds

static void* copy_bytes(const void* key, size_t n) {
  void* copy = malloc(n);
  if (copy == nullptr) throw std::bad_alloc();
  memcpy(copy, key, n);
  return copy;
}

// Halves of a double's IEEE bit pattern; wrap-around sums are part of the hash definition.
// -0.0 and 0.0 compare equal as keys, so they must hash alike: -0.0 is hashed as 0.0.
static uint32_t low_word(double v) {
  if (v == 0.0) v = 0.0;
  uint64_t bits;
  memcpy(&bits, &v, 8);
  return static_cast<uint32_t>(bits);
}
static uint32_t high_word(double v) {
  if (v == 0.0) v = 0.0;
  uint64_t bits;
  memcpy(&bits, &v, 8);
  return static_cast<uint32_t>(bits >> 32);
}

// The int's bits are taken as unsigned, so -1 hashes to UINT_MAX.
unsigned int i1hash(void* key) { return static_cast<unsigned int>(*static_cast<int*>(key)); }
int i1eq(void* key1, void* key2) { return *static_cast<int*>(key1) == *static_cast<int*>(key2); }
void* i1cp(void* key) { return copy_bytes(key, sizeof(int)); }

unsigned int i2hash(void* key) {
  const int* k = static_cast<int*>(key);
  // The arithmetic wraps around; key {3, 2} hashes to (2 << 16) + 3 = 131075.
  return (static_cast<unsigned int>(k[1]) << 16) + static_cast<unsigned int>(k[0]);
}
int i2eq(void* key1, void* key2) {
  const int* a = static_cast<int*>(key1);
  const int* b = static_cast<int*>(key2);
  return a[0] == b[0] && a[1] == b[1];
}
void* i2cp(void* key) { return copy_bytes(key, 2 * sizeof(int)); }

unsigned int d1hash(void* key) {
  double v = *static_cast<double*>(key);
  return low_word(v) + high_word(v);
}
int d1eq(void* key1, void* key2) {
  return *static_cast<double*>(key1) == *static_cast<double*>(key2);
}
void* d1cp(void* key) { return copy_bytes(key, sizeof(double)); }

unsigned int d2hash(void* key) {
  const double* k = static_cast<double*>(key);
  // The second coordinate's halves are weighted 3 and 7 and the first's 1, so the two coordinates
  // do not enter the sum symmetrically.
  return low_word(k[0]) + high_word(k[0]) + 3u * low_word(k[1]) + 7u * high_word(k[1]);
}
int d2eq(void* key1, void* key2) {
  const double* a = static_cast<double*>(key1);
  const double* b = static_cast<double*>(key2);
  return a[0] == b[0] && a[1] == b[1];
}
void* d2cp(void* key) { return copy_bytes(key, 2 * sizeof(double)); }

// Each position contributes the little-endian word of the four bytes from there on, bytes at or
// after the terminator counting as 0 (never read past it).
unsigned int strhash(void* key) {
  const unsigned char* s = static_cast<unsigned char*>(key);
  size_t len = strlen(reinterpret_cast<const char*>(s));
  uint32_t h = 0;
  for (size_t i = 0; i < len; ++i) {
    uint32_t w = 0;
    // For "abc", positions 0, 1 and 2 contribute the words of bytes abc, bc and c, with each byte
    // shifted 8 bits per place after the start.
    for (size_t k = 0; k < 4 && i + k < len; ++k) w |= static_cast<uint32_t>(s[i + k]) << (8 * k);
    h = (h ^ w) << 1;
  }
  return h;
}
int streq(void* key1, void* key2) {
  return strcmp(static_cast<char*>(key1), static_cast<char*>(key2)) == 0;
}
// Copies the terminator too, so the copy is a complete C string.
void* strcp(void* key) { return copy_bytes(key, strlen(static_cast<char*>(key)) + 1); }

hashtable* ht_create_i1(int size) { return ht_create(size, i1cp, i1eq, i1hash); }
hashtable* ht_create_i2(int size) { return ht_create(size, i2cp, i2eq, i2hash); }
hashtable* ht_create_d1(int size) { return ht_create(size, d1cp, d1eq, d1hash); }
hashtable* ht_create_d2(int size) { return ht_create(size, d2cp, d2eq, d2hash); }
hashtable* ht_create_str(int size) { return ht_create(size, strcp, streq, strhash); }
