/// <reference lib="webworker" />
// The worker's own global scope and its one way of writing to the page.
import { packedTransfer, type PackedPrograms } from '../columns';
import type { WorkerToPage } from './protocol';

export const scope = self as unknown as DedicatedWorkerGlobalScope;

export function post(message: WorkerToPage, transfer: Transferable[] = []): void {
  scope.postMessage(message, transfer);
}

export function postPacked(packed: PackedPrograms): void {
  post({ op: 'programs', packed }, packedTransfer(packed));
}
