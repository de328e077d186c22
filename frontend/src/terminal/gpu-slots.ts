// At most this many terminals in the page draw with the GPU; the others use the DOM renderer.
export const MAX_GPU_SLOTS = 12;

const slots = new Set<string>();

export function acquireGpuSlot(sessionId: string): boolean {
  if (slots.has(sessionId)) return true;
  if (slots.size >= MAX_GPU_SLOTS) return false;
  slots.add(sessionId);
  return true;
}

export function releaseGpuSlot(sessionId: string): void {
  slots.delete(sessionId);
}

export function gpuSlotsInUse(): number {
  return slots.size;
}
