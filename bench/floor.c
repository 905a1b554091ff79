/* The floor of the whole-request figures: the least a CGI program can do,
 * the text header block and the best-time answer, statically linked. */
#include <stdio.h>

int main(void)
{
	fputs("Content-Type: text/plain\nExpires: Tue, 20 Aug 1996 14:25:27 GMT\n\n", stdout);
	fputs("999\n", stdout);
	return 0;
}
