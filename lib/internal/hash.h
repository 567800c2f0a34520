/*
 * Declares the hash table's records, its functions, and the copy, equality and hash callbacks of
 * five key kinds. A table holds an array of size chain heads, and each bucket links to the next
 * bucket in its chain.
 */
#pragma once
// Chained hash table with caller-chosen key kinds. Keys are copied in and released by the table;
// the data pointers stay the caller's and are never released here.

typedef void* (*ht_keycp)(void*);
// Returns 1 for equal keys; any other value counts as no match.
typedef int (*ht_keyeq)(void*, void*);
typedef unsigned int (*ht_key2hash)(void*);

struct ht_bucket {
  void* key;
  void* data;
  // The stamp taken from ninsertions at the bucket's last insert or replace.
  int id;
  ht_bucket* next;
};

struct hashtable {
  int size;
  int nentries;
  // Counts every insert, replacements included; deletes do not lower it.
  int ninsertions;
  // The number of chains that hold at least one bucket.
  int nfilled;
  ht_keycp cp;
  ht_keyeq eq;
  ht_key2hash hash;
  ht_bucket** table;
};

hashtable* ht_create(int size, ht_keycp cp, ht_keyeq eq, ht_key2hash hash);
hashtable* ht_create_i1(int size);
hashtable* ht_create_i2(int size);
hashtable* ht_create_d1(int size);
hashtable* ht_create_d2(int size);
hashtable* ht_create_str(int size);
void ht_destroy(hashtable* table);
void* ht_insert(hashtable* table, void* key, void* data);
void* ht_find(hashtable* table, void* key);
void* ht_delete(hashtable* table, void* key);
void ht_process(hashtable* table, void (*func)(void*));
int ht_getnentries(hashtable* table);
int ht_getsize(hashtable* table);
int ht_getnfilled(hashtable* table);

unsigned int i1hash(void* key);
int i1eq(void* key1, void* key2);
void* i1cp(void* key);
unsigned int i2hash(void* key);
int i2eq(void* key1, void* key2);
void* i2cp(void* key);
unsigned int d1hash(void* key);
int d1eq(void* key1, void* key2);
void* d1cp(void* key);
unsigned int d2hash(void* key);
int d2eq(void* key1, void* key2);
void* d2cp(void* key);
unsigned int strhash(void* key);
int streq(void* key1, void* key2);
void* strcp(void* key);
