# Sends the bytes of the file named by TPOS_JOB to the printer named by TPOS_PRINTER as one raw
# spooler job. On failure the reason goes to standard error as one line and the exit code is 1.
$ErrorActionPreference = 'Stop'
try {
    Add-Type -TypeDefinition @'
using System;
using System.Runtime.InteropServices;

public static class TolvaneRawPrinter
{
    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
    public class DOC_INFO_1
    {
        [MarshalAs(UnmanagedType.LPWStr)] public string pDocName;
        [MarshalAs(UnmanagedType.LPWStr)] public string pOutputFile;
        [MarshalAs(UnmanagedType.LPWStr)] public string pDataType;
    }

    [DllImport("winspool.drv", EntryPoint = "OpenPrinterW", SetLastError = true, CharSet = CharSet.Unicode)]
    public static extern bool OpenPrinter(string pPrinterName, out IntPtr phPrinter, IntPtr pDefault);

    [DllImport("winspool.drv", EntryPoint = "ClosePrinter", SetLastError = true)]
    public static extern bool ClosePrinter(IntPtr hPrinter);

    [DllImport("winspool.drv", EntryPoint = "StartDocPrinterW", SetLastError = true, CharSet = CharSet.Unicode)]
    public static extern int StartDocPrinter(IntPtr hPrinter, int level, [In] DOC_INFO_1 pDocInfo);

    [DllImport("winspool.drv", EntryPoint = "EndDocPrinter", SetLastError = true)]
    public static extern bool EndDocPrinter(IntPtr hPrinter);

    [DllImport("winspool.drv", EntryPoint = "StartPagePrinter", SetLastError = true)]
    public static extern bool StartPagePrinter(IntPtr hPrinter);

    [DllImport("winspool.drv", EntryPoint = "EndPagePrinter", SetLastError = true)]
    public static extern bool EndPagePrinter(IntPtr hPrinter);

    [DllImport("winspool.drv", EntryPoint = "WritePrinter", SetLastError = true)]
    public static extern bool WritePrinter(IntPtr hPrinter, IntPtr pBytes, int dwCount, out int dwWritten);

    public static void Send(string printer, byte[] payload)
    {
        IntPtr handle;
        if (!OpenPrinter(printer, out handle, IntPtr.Zero))
            throw new Exception("OpenPrinter " + Marshal.GetLastWin32Error());
        bool docStarted = false;
        try
        {
            DOC_INFO_1 info = new DOC_INFO_1();
            info.pDocName = "Tolvane POS receipt";
            info.pOutputFile = null;
            info.pDataType = "RAW";
            if (StartDocPrinter(handle, 1, info) == 0)
                throw new Exception("StartDocPrinter " + Marshal.GetLastWin32Error());
            docStarted = true;
            if (!StartPagePrinter(handle))
                throw new Exception("StartPagePrinter " + Marshal.GetLastWin32Error());
            IntPtr buffer = Marshal.AllocHGlobal(payload.Length);
            try
            {
                Marshal.Copy(payload, 0, buffer, payload.Length);
                int written;
                if (!WritePrinter(handle, buffer, payload.Length, out written))
                    throw new Exception("WritePrinter " + Marshal.GetLastWin32Error());
                if (written < payload.Length)
                    throw new Exception("WritePrinter wrote " + written + " of " + payload.Length);
            }
            finally
            {
                Marshal.FreeHGlobal(buffer);
            }
            EndPagePrinter(handle);
        }
        finally
        {
            if (docStarted) EndDocPrinter(handle);
            ClosePrinter(handle);
        }
    }
}
'@
    [TolvaneRawPrinter]::Send($env:TPOS_PRINTER, [System.IO.File]::ReadAllBytes($env:TPOS_JOB))
    exit 0
} catch {
    $failure = $_.Exception
    while ($failure.InnerException) { $failure = $failure.InnerException }
    [Console]::Error.WriteLine(($failure.Message -replace '\s*[\r\n]+\s*', ' ').Trim())
    exit 1
}
