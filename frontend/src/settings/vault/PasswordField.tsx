import { forwardRef, useState } from "react";
import { Eye, EyeOff } from "lucide-react";

export const PasswordField = forwardRef<HTMLInputElement, React.InputHTMLAttributes<HTMLInputElement>>(
  function PasswordField({ className = "", ...props }, ref) {
    const [shown, setShown] = useState(false);
    return (
      <div className="relative">
        <input
          ref={ref}
          {...props}
          type={shown ? "text" : "password"}
          autoComplete="off"
          spellCheck={false}
          className={`w-full rounded-md border border-line bg-bg-deep py-2 pl-3 pr-9 text-sm text-text placeholder:text-text-placeholder outline-none focus:border-focus-primary disabled:opacity-60 ${className}`}
        />
        <button
          type="button"
          tabIndex={-1}
          aria-label={shown ? "Hide password" : "Show password"}
          title={shown ? "Hide password" : "Show password"}
          onClick={() => setShown((s) => !s)}
          className="absolute inset-y-0 right-0 flex w-9 items-center justify-center text-text-subtle hover:text-text"
        >
          {shown ? <EyeOff size={15} /> : <Eye size={15} />}
        </button>
      </div>
    );
  },
);

export function Spinner({ size = 16 }: { size?: number }) {
  return (
    <span
      aria-hidden
      className="inline-block animate-spin rounded-full border-2 border-current border-t-transparent"
      style={{ width: size, height: size }}
    />
  );
}
