// Placeholder until the page-side client of the shell's HTTP service lands here.
export async function fetch(_input: string | URL | Request, _init?: RequestInit): Promise<Response> {
  throw 'not available';
}
