/* The smallest Windows program: what Wine itself costs to start one, the
   reference vmrsh_bench.sh sets vmrsh's per-run time against. */
int main(void) { return 0; }
