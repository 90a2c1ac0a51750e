/* The smallest C program: the baseline for the tool's start-up time. */
int main(void) { return 0; }
