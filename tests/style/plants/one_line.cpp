// A one-line function body: the layout check must refuse it.
int twice(int value) { return value * 2; }
