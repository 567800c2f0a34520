/*
 * A growable stack of ints kept in malloc'd storage. istack_create starts it at 50 slots, and
 * istack_push doubles the capacity whenever it is full. Reset, pop and the getters work on the
 * count and the array in place. A failed allocation throws std::bad_alloc, and growth past 2^29
 * slots ends the program through nn_quit.
 */
#include "istack.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "nn.h"

istack* istack_create() {
  istack* s = static_cast<istack*>(malloc(sizeof(istack)));
  if (s == nullptr) throw std::bad_alloc();
  s->nentries = 0;
  s->nallocated = 50;
  s->entries = static_cast<int*>(malloc(sizeof(int) * 50));
  if (s->entries == nullptr) throw std::bad_alloc();
  return s;
}

void istack_destroy(istack* s) {
  if (s == nullptr) return;
  free(s->entries);
  free(s);
}

void istack_reset(istack* s) { s->nentries = 0; }

void istack_push(istack* s, int v) {
  if (s->nentries == s->nallocated) {
    // Checking before doubling keeps the doubled count within int.
    if (s->nallocated > (1 << 29)) nn_quit("istack_push: stack too large\n");
    int* grown = static_cast<int*>(realloc(s->entries, sizeof(int) * 2 * static_cast<size_t>(s->nallocated)));
    if (grown == nullptr) throw std::bad_alloc();
    s->entries = grown;
    s->nallocated *= 2;
  }
  s->entries[s->nentries++] = v;
}

int istack_pop(istack* s) { return s->entries[--s->nentries]; }

int istack_contains(istack* s, int v) {
  for (int i = 0; i < s->nentries; ++i)
    if (s->entries[i] == v) return 1;
  return 0;
}

int istack_getnentries(istack* s) { return s->nentries; }
int* istack_getentries(istack* s) { return s->entries; }
