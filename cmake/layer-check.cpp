// The entry of a layer check (cmake/layers.cmake): it calls nothing; the
// link of the layer's whole library beside it is the check.
int main()
{
	return 0;
}
